// The IMU path on the booted firmware against the BMI088 and heater models: the road of one
// sample at the pins and queues, the loop's pace, attitude at rest and turning, the heater law and
// the die's equilibrium, and what each fault leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmsis_os2.h"
#include "sim/devices/bmi088.h"
#include "sim/mcu/mcu.h"
#include "sim_rtos.h"
#include "task/user_task.h"
#include "tests/support/fw_board.h"
#include "tests/support/world_truth.h"

namespace {

using fwtest::kMs;
constexpr double kG = 9.80665;
// The firmware's built-in gyroscope offsets (rad/s).
constexpr float kOffset[3] = {-0.00147764047f, -0.00273479894f, 0.00154074503f};

sim::run::MachineConfig quiet() {
  sim::run::MachineConfig c;
  c.imu.noise = false;
  return c;
}

// Every edge of a set of pins, at the virtual time it happened.
struct Edges {
  struct Edge {
    std::uint64_t ns;
    sim::Pin pin;
    bool level;
  };
  Edges(sim::Mcu &mcu, std::initializer_list<sim::Pin> pins) {
    for (sim::Pin p : pins)
      mcu.gpio().watch(p, [this](sim::Pin q, bool level) {
        all.push_back({sim::core().occurrence_ns(), q, level});
      });
  }
  std::vector<std::uint64_t> falls(sim::Pin p, std::uint64_t from = 0) const {
    std::vector<std::uint64_t> out;
    for (const Edge &e : all)
      if (e.pin == p && !e.level && e.ns >= from) out.push_back(e.ns);
    return out;
  }
  std::vector<Edge> all;
};

// The attitude thread's queue puts from the kernel trace: time, queue name, item as floats.
struct Put {
  double us;
  std::string queue;
  std::vector<float> values;
};
std::vector<Put> atti_esti_puts() {
  const auto trace = nlohmann::json::parse(sim::rtos::trace_json());
  int tid = -1;
  for (const auto &e : trace["traceEvents"])
    if (e.value("ph", "") == "M" && e.value("name", "") == "thread_name" &&
        e["args"].value("name", "") == "atti_esti")
      tid = e["tid"].get<int>();
  std::vector<Put> out;
  for (const auto &e : trace["traceEvents"]) {
    // A put to a full queue (its consumer not started yet) is still a put, in its place.
    const std::string name = e.value("name", "");
    if (e.value("ph", "") != "i" || e.value("tid", -2) != tid ||
        (name != "put" && name != "put (full, dropped)"))
      continue;
    const std::string hex = e["args"]["bytes"].get<std::string>();
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    out.push_back({e["ts"].get<double>(), e["args"]["queue"].get<std::string>(), v});
  }
  return out;
}

std::string name_of(osMessageQueueId_t q) {
  return osMessageQueueGetName(q);
}

// What the firmware makes of a truth, through the chip's quantisation and its own scale.
float accl_g(double m_s2) {
  return static_cast<float>(std::lround(m_s2 / kG * 32768.0 / 6.0)) / 5460.0f;
}
float gyro_rad_s(double rad_s, int axis) {
  auto raw = static_cast<float>(std::lround(rad_s * 180.0 / M_PI * 32.768));
  return raw / 32.768f * 0.017453292f - kOffset[axis];
}

std::string diagnostics(const sim::Mcu &mcu) {
  std::string s;
  for (const auto &d : const_cast<sim::Mcu &>(mcu).diag().all())
    s += d.text + "\n";
  return s;
}

double heater_duty_on_pin(sim::Mcu &mcu) {
  const sim::TimChannelView ch = mcu.tim10().channel(1);
  return ch.period_ns == 0 ? 0.0
                           : static_cast<double>(ch.high_ns) / static_cast<double>(ch.period_ns);
}

TEST(ImuPath, OneSampleGoesFromBothDataReadyPulsesThroughTwoBurstsToTheFivePutsInOrder) {
  fwtest::FirmwareBoard b(quiet());
  b.power_on();  // resets the world: truth is set after it
  fwtest::set_specific_force(b.world(), {1.5, -2.25, 9.0});
  fwtest::set_body_rate(b.world(), {0.25, -0.5, 1.0});
  fwtest::hold_imu_temperature(b.world(), 38.0);
  ASSERT_EQ(b.run_for(1500 * kMs), sim::Ending::kRanToEnd);  // set up, temperature sampled

  const sim::Pin accl_int = sim::PC(4), gyro_int = sim::PC(5), accl_cs = sim::PA(4),
                 gyro_cs = sim::PB(0);
  Edges edges(b.mcu(), {accl_int, gyro_int, accl_cs, gyro_cs});
  sim::rtos::trace_enable(true);
  ASSERT_EQ(b.run_for(6 * kMs), sim::Ending::kRanToEnd);
  const std::vector<Put> puts = atti_esti_puts();

  // The first whole iteration in the window: the accelerometer burst, then the gyroscope's.
  const auto acs = edges.falls(accl_cs);
  ASSERT_GE(acs.size(), 2u);
  const std::uint64_t a_low = acs[1];
  std::uint64_t a_high = 0, g_low = 0, g_high = 0;
  for (const auto &e : edges.all) {
    if (e.ns < a_low) continue;
    if (e.pin == accl_cs && e.level && a_high == 0) a_high = e.ns;
    if (e.pin == gyro_cs && !e.level && g_low == 0) g_low = e.ns;
    if (e.pin == gyro_cs && e.level && g_low != 0 && g_high == 0) g_high = e.ns;
  }
  ASSERT_NE(g_high, 0u);
  EXPECT_LT(a_low, a_high);
  EXPECT_LE(a_high, g_low);  // the bursts never overlap: PB0 high while PA4 is low and back
  EXPECT_LT(g_low, g_high);
  // Both data-ready pulses came between the previous iteration and this one.
  std::uint64_t prev_end = 0;
  for (const auto &e : edges.all)
    if (e.pin == gyro_cs && e.level && e.ns < a_low) prev_end = e.ns;
  ASSERT_NE(prev_end, 0u);
  EXPECT_EQ(edges.falls(accl_int, prev_end).front() < a_low, true);
  EXPECT_EQ(edges.falls(gyro_int, prev_end).front() < a_low, true);

  // Then the five puts, in order, after the gyroscope burst, holding what the truth says.
  std::vector<Put> after;
  for (const Put &p : puts)
    if (p.us * 1000.0 >= static_cast<double>(g_high) && after.size() < 5) after.push_back(p);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[0].queue, name_of(task_runtime.msgq.heightestimation.accl));
  EXPECT_EQ(after[1].queue, name_of(task_runtime.msgq.heightestimation.quaternion));
  EXPECT_EQ(after[2].queue, name_of(task_runtime.msgq.quad.eulr));
  EXPECT_EQ(after[3].queue, name_of(task_runtime.msgq.quad.accl));
  EXPECT_EQ(after[4].queue, name_of(task_runtime.msgq.quad.gyro));
  for (int i : {0, 3}) {
    ASSERT_EQ(after[i].values.size(), 3u);
    EXPECT_EQ(after[i].values[0], accl_g(1.5));
    EXPECT_EQ(after[i].values[1], accl_g(-2.25));
    EXPECT_EQ(after[i].values[2], accl_g(9.0));
  }
  ASSERT_EQ(after[4].values.size(), 3u);
  EXPECT_FLOAT_EQ(after[4].values[0], gyro_rad_s(0.25, 0));
  EXPECT_FLOAT_EQ(after[4].values[1], gyro_rad_s(-0.5, 1));
  EXPECT_FLOAT_EQ(after[4].values[2], gyro_rad_s(1.0, 2));
  ASSERT_EQ(after[1].values.size(), 4u);
  float norm = 0;
  for (float q : after[1].values)
    norm += q * q;
  EXPECT_NEAR(norm, 1.0f, 1e-4f);
  EXPECT_NEAR(heater_duty_on_pin(b.mcu()), 0.6, 1e-4);  // 0.3 * (40 - 38)
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u) << diagnostics(b.mcu());
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kNotModelled), 0u);
}

}  // namespace
