// The indicator thread on the booted firmware, seen at the LED's timer channels: green breathes on
// a 10-tick schedule, red and blue stay stopped, and the duty stays in range across the tick's
// 32-bit wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/rgb_led.h"
#include "sim/mcu/mcu.h"
#include "sim_rtos.h"
#include "task/user_task.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::kMs;

// TIM5 drives the LED: channel 1 blue (PH10), 2 green (PH11), 3 red (PH12).
constexpr int kBlue = 1, kGreen = 2, kRed = 3;
constexpr double kCounts = 65536.0;  // TIM5 counts 0..65535 per period
constexpr std::uint64_t kPeriodTicks = 10;

// What the LED shows late in one tick, when a compare written at its start is in effect.
struct Sample {
  std::uint64_t tick;  // kernel ticks since the start tick, not wrapping
  double green;        // duty in effect
  bool green_on, blue_on, red_on;
};

// Boots the firmware with the kernel tick starting at `start_tick` and samples every tick from
// the first 0.9 ms in, for `ticks` ticks.
std::vector<Sample> run_and_sample(std::uint64_t start_tick, std::uint64_t ticks) {
  FirmwareBoard b;
  EXPECT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  sim::rtos::start_tick_at(start_tick);
  EXPECT_EQ(b.board().run_until([] { return sim::rtos::switch_count() > 0; }, 10 * kMs),
            sim::Ending::kConditionMet);
  // The height thread runs back to back for many seconds after its 2.4 s set-up: with the
  // barometer answering, a cycle's six register reads take about 1.7 ms of its 2 ms period, so
  // it catches up only 0.3 ms a period (with no chip, every unanswered acknowledge makes it
  // longer still) and shares every tick with the indicator. This test is about the indicator's
  // own schedule, so the height thread goes before its start delay ends.
  EXPECT_EQ(b.board().run_until([] { return task_runtime.thread.height_cal != nullptr; }, 10 * kMs),
            sim::Ending::kConditionMet);
  EXPECT_EQ(osThreadTerminate(task_runtime.thread.height_cal), osOK);
  b.run_for(9 * kMs / 10);
  std::vector<Sample> out;
  for (std::uint64_t i = 0; i < ticks; ++i) {
    sim::Tim &tim5 = b.mcu().tim5();
    const sim::TimChannelView g = tim5.channel(kGreen);
    out.push_back({sim::rtos::tick_count64() - start_tick, g.compare / kCounts, g.output_enabled,
                   tim5.channel(kBlue).output_enabled, tim5.channel(kRed).output_enabled});
    b.run_for(kMs);
  }
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
  return out;
}

// The duty due at a schedule target t: the green channel's curve.
double curve(std::uint32_t t) {
  return (std::sin(0.003 * t) + 1.0) / 2.0;
}

// The target the thread last wrote for, `ticks` after its start at `start_tick`: it writes the
// duty of its next target and then waits for it.
std::uint32_t target_at(std::uint64_t start_tick, std::uint64_t ticks) {
  return static_cast<std::uint32_t>(start_tick + (ticks / kPeriodTicks + 1) * kPeriodTicks);
}

TEST(BlinkThread, GreenFollowsTheBreathingCurveOnItsTenTickScheduleAndRedAndBlueStayStopped) {
  const std::vector<Sample> s = run_and_sample(0, 4500);
  std::vector<double> rising;  // ticks at which the duty rises through one half
  for (size_t i = 0; i < s.size(); ++i) {
    const Sample &x = s[i];
    ASSERT_TRUE(x.green_on) << x.tick;
    ASSERT_FALSE(x.blue_on) << x.tick;
    ASSERT_FALSE(x.red_on) << x.tick;
    // One count of truncation and the single-precision sine's last bits.
    ASSERT_NEAR(x.green, curve(target_at(0, x.tick)), 2.0 / kCounts) << x.tick;
    if (i > 0 && s[i - 1].green < 0.5 && x.green >= 0.5) rising.push_back(double(x.tick));
  }
  // Only the ten-tick boundaries change it.
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i].tick % kPeriodTicks != 0) {
      EXPECT_EQ(s[i].green, s[i - 1].green) << s[i].tick;
    }
  }
  // One breath is 2 pi / 0.003 ticks, seen at the 10-tick grain.
  ASSERT_GE(rising.size(), 2u);
  for (size_t i = 1; i < rising.size(); ++i)
    EXPECT_NEAR(rising[i] - rising[i - 1], 2094.4, 10.0);
}

TEST(BlinkThread, DutyStaysWithinRangeNearTheTopOfTheTickRangeAndTheCurveResumesAfterTheWrap) {
  const std::uint64_t start = 0xFFFFFFFFull - 1000;  // the tick wraps about a second in
  const std::vector<Sample> s = run_and_sample(start, 2500);
  double low = 1.0, high = 0.0;
  size_t after_wrap = 0;
  for (const Sample &x : s) {
    ASSERT_TRUE(x.green_on) << x.tick;
    ASSERT_GE(x.green, 0.0) << x.tick;
    ASSERT_LE(x.green, 1.0) << x.tick;
    const std::uint64_t target = start + (x.tick / kPeriodTicks + 1) * kPeriodTicks;
    if (target < (1ull << 32)) {
      // Up here a float holds the tick only to 256: the curve is sampled coarsely.
      low = std::min(low, x.green);
      high = std::max(high, x.green);
    } else {
      // Small again after the wrap, and the schedule went on without a break.
      ASSERT_NEAR(x.green, curve(target_at(start, x.tick)), 2.0 / kCounts) << x.tick;
      ++after_wrap;
    }
  }
  EXPECT_LT(low, high) << "the LED still breathed before the wrap";
  EXPECT_GT(after_wrap, 1400u);
}

}  // namespace

namespace {

// The same breathing as the LED itself shows it, on the whole firmware with every thread running.
TEST(BlinkLed, GreenBreathesFullRangeWithItsPeriodWhileRedAndBlueStayDark) {
  FirmwareBoard b;
  b.run_for(7000 * kMs);
  sim::devices::RgbLed &led = *b.part<sim::devices::RgbLed>();
  using Colour = sim::devices::RgbLed::Colour;
  const auto green = led.summary(Colour::kGreen);
  EXPECT_LT(green.min, 0.001);
  EXPECT_GT(green.max, 0.999);
  ASSERT_GE(green.rises, 2u);
  EXPECT_NEAR(green.period_ms, 2094.4, 10.0);
  EXPECT_GT(green.changes, 600u) << "a new duty every 10 ms";
  for (Colour c : {Colour::kRed, Colour::kBlue}) {
    const auto s = led.summary(c);
    EXPECT_EQ(s.max, 0.0) << sim::devices::RgbLed::name(c);
    EXPECT_EQ(s.changes, 0u) << sim::devices::RgbLed::name(c);
  }
  // The runner's line; the period is measured at the 10 ms grain of the duty changes.
  const std::string line = led.describe(Colour::kGreen);
  EXPECT_TRUE(line.starts_with("LED green breathing, period 209")) << line;
  EXPECT_TRUE(line.ends_with(" ms, duty 0.00..1.00")) << line;
  EXPECT_EQ(led.describe(Colour::kRed), "LED red off");
}

}  // namespace
