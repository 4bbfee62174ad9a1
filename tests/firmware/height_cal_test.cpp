// The height thread on the booted firmware with the barometer model on the bit-banged bus: what it
// publishes at rest, after a climb set on the world's air, and in its first, long step; and that a
// faulty chip holds up no other thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "component/AltitudeKalman.h"
#include "sim/devices/spl06.h"
#include "sim/machine/machine.h"
#include "sim/mcu/mcu.h"
#include "sim_rtos.h"
#include "task/user_task.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::kMs;

struct Output {
  double t_s;  // virtual time of the put
  float height, speed;
};

float float_from_hex(const std::string &hex) {
  uint8_t b[4] = {};
  for (int i = 0; i < 4; ++i)
    b[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * static_cast<size_t>(i), 2), nullptr, 16));
  float f = 0;
  std::memcpy(&f, b, sizeof f);
  return f;
}

// Named thread's events from the kernel trace.
std::vector<nlohmann::json> thread_events(const nlohmann::json &trace, const std::string &name) {
  int tid = -1;
  for (const auto &e : trace["traceEvents"])
    if (e.value("ph", "") == "M" && e.value("name", "") == "thread_name" &&
        e["args"].value("name", "") == name)
      tid = e["tid"].get<int>();
  std::vector<nlohmann::json> out;
  for (const auto &e : trace["traceEvents"])
    if (e.value("ph", "") == "i" && e.value("tid", -2) == tid) out.push_back(e);
  return out;
}

// Height and speed as the height thread puts them (height first, then speed, every cycle).
std::vector<Output> height_outputs() {
  const auto trace = nlohmann::json::parse(sim::rtos::trace_json());
  std::vector<Output> out;
  const nlohmann::json *pending = nullptr;
  const auto ev = thread_events(trace, "height_cal");
  for (const auto &e : ev) {
    const std::string n = e.value("name", "");
    if (n.rfind("put", 0) != 0) continue;
    if (pending == nullptr) {
      pending = &e;
      continue;
    }
    out.push_back({(*pending)["ts"].get<double>() / 1e6,
                   float_from_hex((*pending)["args"].value("bytes", "")),
                   float_from_hex(e["args"].value("bytes", ""))});
    pending = nullptr;
  }
  return out;
}

// Without the IMU the height thread fuses the barometer with zero acceleration, so these tests see
// the barometer path alone; the fused flight is the closed-loop scenarios' business.
sim::machine::MachineConfig barometer_alone() {
  sim::machine::MachineConfig c;
  c.imu.present = false;
  return c;
}

TEST(HeightThread, AtRestStaysNearZeroAndFollowsAOneMetreClimbOfTheAir) {
  FirmwareBoard b(barometer_alone());
  ASSERT_EQ(b.run_for(3500 * kMs), sim::Ending::kRanToEnd);
  sim::rtos::trace_enable(true);
  ASSERT_EQ(b.run_for(1500 * kMs), sim::Ending::kRanToEnd);
  const double climb_at_s = static_cast<double>(b.core().now_ns()) / 1e9;
  ASSERT_TRUE(sim::devices::set_static_air_pressure(
      b.world(), sim::devices::standard_pressure_at_height(1.0)));
  ASSERT_EQ(b.run_for(3000 * kMs), sim::Ending::kRanToEnd);
  const std::vector<Output> out = height_outputs();
  ASSERT_GT(out.size(), 2000u);

  double rest_h = 0, rest_v = 0;
  int rest_n = 0;
  double t90 = -1, late_sum = 0;
  int late_n = 0;
  for (const Output &o : out) {
    if (o.t_s < climb_at_s) {
      rest_h = std::max(rest_h, std::abs(static_cast<double>(o.height)));
      rest_v = std::max(rest_v, std::abs(static_cast<double>(o.speed)));
      ++rest_n;
    } else {
      if (t90 < 0 && o.height >= 0.9f) t90 = o.t_s - climb_at_s;
      if (o.t_s > climb_at_s + 2.0) {
        late_sum += static_cast<double>(o.height);
        ++late_n;
      }
    }
  }
  ASSERT_GT(rest_n, 800);
  ASSERT_GT(late_n, 500);
  const double late_mean = late_sum / late_n;
  std::printf("at rest over %d cycles: |height| <= %.3f m, |speed| <= %.3f m/s\n", rest_n, rest_h,
              rest_v);
  std::printf("1 m climb: 90%% after %.3f s, mean height 2..3 s after %.3f m (error %.3f m)\n", t90,
              late_mean, late_mean - 1.0);
  EXPECT_LT(rest_h, 0.15);
  EXPECT_LT(rest_v, 0.3);
  ASSERT_GT(t90, 0.0) << "the climb never showed";
  EXPECT_LT(t90, 0.5);
  EXPECT_NEAR(late_mean, 1.0, 0.05);
  EXPECT_EQ(b.mcu().diag().all().size(), 0u);
}

TEST(HeightThread, TheFirstCycleTakesTheWholeTimeSinceTheClocksOriginAsOneStep) {
  // No noise, and the air moves up by a metre during the gravity phase, after the start-up height
  // was taken: the first cycle's measurement is about 1 m and its step is several seconds long.
  // From rest with unit covariance one step of length T gives speed / height = T / (1 + 1.01 T^2)
  // whatever the measurement; a 2 ms step would give about 0.002.
  sim::machine::MachineConfig c = barometer_alone();
  c.barometer.noise = false;
  FirmwareBoard b(c);
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  ASSERT_EQ(b.board().run_until([] { return sim::rtos::switch_count() > 0; }, 10 * kMs),
            sim::Ending::kConditionMet);
  const double origin_s = static_cast<double>(b.core().now_ns()) / 1e9;  // the scheduler starts
  ASSERT_EQ(b.run_for(1500 * kMs), sim::Ending::kRanToEnd);
  ASSERT_TRUE(sim::devices::set_static_air_pressure(
      b.world(), sim::devices::standard_pressure_at_height(1.0)));
  sim::rtos::trace_enable(true);
  ASSERT_EQ(b.run_for(2000 * kMs), sim::Ending::kRanToEnd);
  const std::vector<Output> out = height_outputs();
  ASSERT_GE(out.size(), 2u);
  const Output &first = out.front();
  const float T = static_cast<float>(first.t_s - origin_s);
  AltitudeKalman kf;
  AltKalman_Init(&kf);
  AltKalman_Update(&kf, 0.0f, first.height, T);  // scale-free: only the ratio is compared
  const double want_ratio = static_cast<double>(kf.v) / static_cast<double>(kf.z);
  const double ratio = static_cast<double>(first.speed) / static_cast<double>(first.height);
  std::printf("first cycle at %.4f s after the origin: height %.4f m, speed %.4f m/s\n",
              static_cast<double>(T), static_cast<double>(first.height),
              static_cast<double>(first.speed));
  EXPECT_GT(T, 2.5f);
  EXPECT_GT(first.height, 0.9f);
  EXPECT_NEAR(ratio, want_ratio, 0.002 * want_ratio);
}

struct FaultCase {
  const char *fault;
};

class HeightThreadFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HeightThreadFault, HoldsUpNoOtherThreadAndTheHeightThreadGoesOn) {
  // The other threads keep their schedules: the flight-control thread starts at tick 3000 and
  // steps every tick from then on; the height thread still publishes once a period.
  sim::machine::MachineConfig c;
  ASSERT_TRUE(c.barometer.faults.set(GetParam().fault));
  FirmwareBoard b(c);
  ASSERT_EQ(b.run_for(3200 * kMs), sim::Ending::kRanToEnd);
  sim::rtos::trace_enable(true);
  ASSERT_EQ(b.run_for(200 * kMs), sim::Ending::kRanToEnd);
  const auto trace = nlohmann::json::parse(sim::rtos::trace_json());
  int ctrl_waits = 0;
  for (const auto &e : thread_events(trace, "quad_ctrl"))
    if (e.value("name", "") == "delay until") ++ctrl_waits;
  EXPECT_GE(ctrl_waits, 195);
  EXPECT_GE(height_outputs().size(), 90u);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kNotModelled), 0u);
}

INSTANTIATE_TEST_SUITE_P(HeightThread, HeightThreadFault,
                         ::testing::Values(FaultCase{"absent"}, FaultCase{"wrong_identity"},
                                           FaultCase{"never_ready"}, FaultCase{"bus_stuck_low"}),
                         [](const auto &param_info) {
                           return std::string(param_info.param.fault);
                         });

}  // namespace
