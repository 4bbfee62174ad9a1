// Time base: microseconds from tick count and SysTick, delays and their kernel-state rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "FreeRTOS.h"
#include "bsp/time.h"
#include "cmsis_os2.h"
#include "main.h"
#include "task.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::ThreadBoard;

// Checks the microsecond clock and the delays against the kernel tick count, and the arithmetic
// beneath them against plain 64-bit and float expressions. Clock tests take their readings on a
// booted board or inside a kernel thread and judge them mostly after the run. Arithmetic tests
// need no board: both tick-fraction functions face the same inputs as wide_fraction, and
// BSP_TIME_ToFloat is compared with a cast. The fraction falls from 999 just after a reload to 0,
// so 1000 minus it gives the 1 to 1000 expected here before any tick has counted.
TEST(Time, BeforeTheSchedulerOnlyThePositionInTheMillisecondCounts) {
  FirmwareBoard b;
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  const uint64_t t = BSP_TIME_Get_us();
  EXPECT_GE(t, 1u);
  EXPECT_LE(t, 1000u);
}

TEST(Time, RisesMonotonicallyAcrossTickBoundariesAndStepsOneThousandPerMillisecond) {
  ThreadBoard b;
  std::vector<uint64_t> samples;
  uint64_t after_first_wake = 0, after_second_wake = 0;
  uint32_t ticks_seen = 0;
  ASSERT_TRUE(b.run([&] {
    const uint32_t start = osKernelGetTickCount();
    // The unsigned difference stays right even if the tick count wraps.
    while (osKernelGetTickCount() - start < 3)
      samples.push_back(BSP_TIME_Get_us());
    ticks_seen = osKernelGetTickCount() - start;
    // The first sleep only lines the thread up with a tick, so that the second spans one whole
    // tick.
    osDelay(1);
    after_first_wake = BSP_TIME_Get_us();
    osDelay(1);
    after_second_wake = BSP_TIME_Get_us();
  }));
  ASSERT_GE(ticks_seen, 3u);
  ASSERT_GT(samples.size(), 100u);
  uint64_t biggest_step = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    ASSERT_GE(samples[i], samples[i - 1]) << "sample " << i;
    biggest_step = std::max(biggest_step, samples[i] - samples[i - 1]);
  }
  // A tick counted late shows as a fall in the loop above, one counted early as a step of about
  // 1000.
  EXPECT_LE(biggest_step, 5u) << "a jump at a tick boundary";
  // Woken at the same point of consecutive ticks.
  EXPECT_NEAR(static_cast<double>(after_second_wake - after_first_wake), 1000.0, 2.0);
}

TEST(Time, DelayMsOfZeroWaitsOneTickAndUnderTheKernelLockReturnsAtOnce) {
  ThreadBoard b;
  // Start values that no correct run returns, so a result that was never written fails.
  int8_t zero_result = 9, locked_result = 9;
  uint32_t zero_ticks = 0, locked_ticks = 99, five_ticks = 0;
  ASSERT_TRUE(b.run([&] {
    uint32_t t0 = osKernelGetTickCount();
    zero_result = BSP_TIME_Delay_ms(0);
    zero_ticks = osKernelGetTickCount() - t0;

    t0 = osKernelGetTickCount();
    BSP_TIME_Delay(5);
    five_ticks = osKernelGetTickCount() - t0;

    osKernelLock();
    t0 = xTaskGetTickCount();
    locked_result = BSP_TIME_Delay_ms(5);
    // Read before the unlock, since FreeRTOS then adds the ticks it held back while the scheduler
    // was suspended.
    locked_ticks = xTaskGetTickCount() - t0;
    osKernelUnlock();
  }));
  EXPECT_EQ(zero_result, 0);
  EXPECT_EQ(zero_ticks, 1u);
  EXPECT_EQ(five_ticks, 5u);
  EXPECT_EQ(locked_result, -1);
  EXPECT_EQ(locked_ticks, 0u);
}

TEST(Time, DelayUsSpinsAtLeastTheRequestedTime) {
  ThreadBoard b;
  uint64_t spans[3] = {};
  const uint32_t requested[3] = {0, 7, 250};
  ASSERT_TRUE(b.run([&] {
    for (int i = 0; i < 3; ++i) {
      const uint64_t t0 = BSP_TIME_Get_us();
      EXPECT_EQ(BSP_TIME_Delay_us(requested[i]), 0);
      spans[i] = BSP_TIME_Get_us() - t0;
    }
  }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(spans[i], requested[i]) << requested[i];
    EXPECT_LE(spans[i], requested[i] + 3u) << requested[i];
  }
}

TEST(Time, IsATrue64BitCountPast2To32Microseconds) {
  // 2^32 us is 4294967.296 ms: start the kernel just before and sleep across it.
  ThreadBoard b(4'294'950u);
  uint64_t before = 0, after = 0;
  uint32_t tick = 0;
  ASSERT_TRUE(b.run([&] {
    before = BSP_TIME_Get_us();
    osDelay(20u);
    after = BSP_TIME_Get_us();
    tick = osKernelGetTickCount();
  }));
  // Tick 4294950 is about 17 ms short of 2^32 us; twenty ticks later the count is near 4294970000,
  // where a 32-bit product would have wrapped to about 2704.
  EXPECT_LT(before, uint64_t{1} << 32);
  EXPECT_GT(after, uint64_t{1} << 32);
  EXPECT_NEAR(static_cast<double>(after - before), 20'000.0, 2.0);
  EXPECT_NEAR(static_cast<double>(after), static_cast<double>(tick) * 1000.0, 1000.0);
}

TEST(Time, RestartsFromZeroOnlyWhenTheKernelTickCountWraps) {
  ThreadBoard b(0xFFFF'FFF0u);
  uint64_t before = 0, after = 0;
  ASSERT_TRUE(b.run([&] {
    before = BSP_TIME_Get_us();
    osDelay(0x20u);
    after = BSP_TIME_Get_us();
  }));
  EXPECT_GE(before, uint64_t{0xFFFF'FFF0u} * 1000u);
  // The start is 16 ticks before the wrap, so a sleep of 32 ends at tick 16, near 16000 us.
  EXPECT_LT(after, uint64_t{0x20u} * 1000u);
}

// ---- the position inside a tick: the form this processor takes and the board's 32-bit form

uint64_t wide_fraction(uint32_t v, uint32_t load) {
  // Widened before the arithmetic: a 24-bit value times 1000 overflows 32 bits, and a load of
  // 0xFFFFFFFF plus one would become a division by zero.
  return (static_cast<uint64_t>(v) * 1000u) / (static_cast<uint64_t>(load) + 1u);
}

class TimeTickFraction : public testing::TestWithParam<uint64_t (*)(uint32_t, uint32_t)> {};

TEST_P(TimeTickFraction, EqualsThe64BitDivisionForEveryCounterValueAtTheBoardsReloadValues) {
  const auto fraction = GetParam();
  // 16 MHz from reset until the clock switch, 168 MHz after it; the counter over its whole width.
  for (const uint32_t load : {15999u, 167999u}) {
    SCOPED_TRACE(load);
    uint64_t mismatches = 0;
    // Values above the reload are included, where the result passes 999: 16777215 with load 15999
    // gives 1048575.
    for (uint32_t v = 0; v < (1u << 24); ++v)
      mismatches += fraction(v, load) != wide_fraction(v, load);
    EXPECT_EQ(mismatches, 0u);
    // 15999 * 1000 / 16000 is 999.9, cut to 999.
    EXPECT_EQ(fraction(load, load), 999u);  // just after a reload
    EXPECT_EQ(fraction(0u, load), 0u);
  }
}

TEST_P(TimeTickFraction, EqualsThe64BitDivisionForAnyReloadValue) {
  const auto fraction = GetParam();
  std::mt19937 rng(15);
  std::uniform_int_distribution<uint32_t> any24(0u, (1u << 24) - 1u);
  uint64_t mismatches = 0;
  // The extremes of both registers, then random pairs, then values wider than the registers.
  const uint32_t edges[] = {0u, 1u, 2u, 124u, 125u, 999u, 1000u, (1u << 24) - 2u, (1u << 24) - 1u};
  for (uint32_t load : edges)
    for (uint32_t v : edges)
      EXPECT_EQ(fraction(v, load), wide_fraction(v, load)) << v << " " << load;
  for (int i = 0; i < 4000; ++i) {
    const uint32_t load = any24(rng);
    for (int j = 0; j < 1000; ++j) {
      // Half the values lie within the reload, as in a running counter; the rest may exceed it.
      const uint32_t v =
          j < 500 ? std::uniform_int_distribution<uint32_t>(0u, load)(rng) : any24(rng);
      mismatches += fraction(v, load) != wide_fraction(v, load);
    }
  }
  for (uint32_t v : {0x01000000u, 0xFFFFFFFFu, 0x80000000u})
    for (uint32_t load : {0u, 167999u, 0x01000000u, 0xFFFFFFFFu})
      EXPECT_EQ(fraction(v, load), wide_fraction(v, load)) << v << " " << load;
  EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothForms, TimeTickFraction,
                         testing::Values(&BSP_TIME_TickFraction, &BSP_TIME_TickFraction32),
                         [](const auto &param) {
                           // The names follow the order in testing::Values, so swapping the two
                           // functions there would mislabel them.
                           return param.index == 0 ? std::string("ThisProcessor")
                                                   : std::string("ThirtyTwoBit");
                         });

// ---- microsecond counts as floats

TEST(TimeToFloat, EqualsTheCompilersConversionAcrossTheWholeRangeAndAtEveryRoundingBoundary) {
  uint64_t mismatches = 0;
  const auto check = [&](uint64_t us) {
    const float got = BSP_TIME_ToFloat(us);
    const float want = static_cast<float>(us);
    // Compares bit patterns, so a difference in the last mantissa bit counts.
    mismatches += std::memcmp(&got, &want, sizeof got) != 0;
  };
  // Around every rounding point of every width: a 24-bit mantissa m at each position, plus or
  // minus the half step and its neighbours, where ties go to even.
  std::mt19937_64 rng(15);
  // Numbers of up to 24 bits fit a float exactly, so rounding starts at 25.
  for (int width = 25; width <= 64; ++width) {
    const int drop = width - 24;
    for (int k = 0; k < 200; ++k) {
      const uint64_t m = (uint64_t{1} << 23) | (rng() & ((uint64_t{1} << 23) - 1u));
      const uint64_t base = m << drop;
      const uint64_t half = uint64_t{1} << (drop - 1);
      // With width 25 and m = 8388609, base is 16777218 and half is 1; 16777219 is a tie and goes
      // to the even mantissa, 16777220.
      for (const uint64_t off :
           {uint64_t{0}, uint64_t{1}, half - 1u, half, half + 1u, (half << 1) - 1u})
        check(base + off);
      check(base - 1u);
    }
  }
  // The random shift spreads the samples over all magnitudes; unshifted values would nearly all be
  // close to 64 bits wide.
  for (int i = 0; i < 1000000; ++i)
    check(rng() >> (rng() % 64));
  const uint64_t ends[] = {0u,
                           1u,
                           0xFFFFFFFFu,
                           uint64_t{1} << 32,
                           (uint64_t{1} << 32) + 1u,
                           uint64_t{4294967295u} * 1000u + 1000u,
                           ~uint64_t{0},
                           ~uint64_t{0} >> 1};
  for (const uint64_t us : ends)
    check(us);
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
