// The IMU path on the booted firmware against the BMI088 and heater models: the road of one
// sample at the pins and queues, the loop's pace, attitude at rest and turning, the heater law and
// the die's equilibrium, and what each fault leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmsis_os2.h"
#include "sim/devices/bmi088.h"
#include "sim/mcu/mcu.h"
#include "sim/world/world.h"
#include "sim_rtos.h"
#include "task/user_task.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::kMs;
constexpr double kG = 9.80665;
// The firmware's built-in gyroscope offsets (rad/s).
constexpr float kOffset[3] = {-0.00147764047f, -0.00273479894f, 0.00154074503f};

sim::machine::MachineConfig quiet() {
  sim::machine::MachineConfig c;
  c.imu.noise = false;
  return c;
}

// The machine's world, left the default StaticWorld: truth is set by hand.
sim::StaticWorld &world(sim::machine::Machine &m) {
  return dynamic_cast<sim::StaticWorld &>(m.world());
}
double die_c(sim::machine::Machine &m) {
  return m.world().state().imu_temperature.celsius();
}

// Attitude turned by `angle_rad` about body axis `axis` (0 x, 1 y, 2 z) from level, turning at
// `rate_rad_s` about it, with the specific force of a vehicle held still in that attitude against
// gravity (what an accelerometer on a slowly turned table reads).
void set_turned(sim::StaticWorld &w, int axis, double angle_rad, double rate_rad_s) {
  sim::WorldState &t = w.truth();
  const sim::Vec3 a = sim::Vec3::Unit(axis);
  t.pose.attitude = sim::Quat(Eigen::AngleAxisd(angle_rad, a));
  t.body_rate.rad_s = rate_rad_s * a;
  t.specific_force_body.m_s2 = t.pose.attitude.conjugate() * sim::Vec3(0, 0, sim::kStandardGravity);
}

// Every edge of a set of pins, at the virtual time it happened.
struct Edges {
  struct Edge {
    std::uint64_t ns;
    sim::Pin pin;
    bool level;
  };
  Edges(sim::Mcu &mcu, std::initializer_list<sim::Pin> pins) : mcu_(mcu) {
    for (sim::Pin p : pins)
      handles_.push_back(mcu.gpio().watch(p, [this](sim::Pin q, bool level) {
        all.push_back({sim::core().occurrence_ns(), q, level});
      }));
  }
  // Made after the board, gone before it: stop watching before the board's teardown moves lines.
  ~Edges() {
    for (int h : handles_)
      mcu_.gpio().unwatch(h);
  }
  Edges(const Edges &) = delete;
  Edges &operator=(const Edges &) = delete;
  std::vector<std::uint64_t> falls(sim::Pin p, std::uint64_t from = 0) const {
    std::vector<std::uint64_t> out;
    for (const Edge &e : all)
      if (e.pin == p && !e.level && e.ns >= from) out.push_back(e.ns);
    return out;
  }
  std::vector<Edge> all;

 private:
  sim::Mcu &mcu_;
  std::vector<int> handles_;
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
    s += std::to_string(d.ns) + " " + d.text + "\n";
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
  world(b).truth().specific_force_body.m_s2 = sim::Vec3(1.5, -2.25, 9.0);
  world(b).truth().body_rate.rad_s = sim::Vec3(0.25, -0.5, 1.0);
  world(b).thermal().hold(sim::Temperature::from_celsius(38.0));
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

// The newest put on a queue in `puts`, or an empty item.
std::vector<float> last_on(const std::vector<Put> &puts, osMessageQueueId_t q) {
  const std::string name = name_of(q);
  for (auto it = puts.rbegin(); it != puts.rend(); ++it)
    if (it->queue == name) return it->values;
  return {};
}

TEST(ImuPath, TheLoopRunsAtTheChipsOutputRateOf400Hz) {
  fwtest::FirmwareBoard b(quiet());
  ASSERT_EQ(b.run_for(1000 * kMs), sim::Ending::kRanToEnd);
  Edges edges(b.mcu(), {sim::PA(4), sim::PC(4), sim::PC(5)});
  sim::rtos::trace_enable(true);
  ASSERT_EQ(b.run_for(1000 * kMs), sim::Ending::kRanToEnd);
  EXPECT_NEAR(static_cast<double>(edges.falls(sim::PC(4)).size()), 400.0, 1.0);
  EXPECT_NEAR(static_cast<double>(edges.falls(sim::PC(5)).size()), 400.0, 1.0);
  EXPECT_NEAR(static_cast<double>(edges.falls(sim::PA(4)).size()), 400.0, 1.0);  // bursts
  std::size_t gyro_puts = 0;
  for (const Put &p : atti_esti_puts())
    gyro_puts += p.queue == name_of(task_runtime.msgq.quad.gyro);
  EXPECT_NEAR(static_cast<double>(gyro_puts), 400.0, 1.0);
}

TEST(ImuPath, AtRestAndLevelTheEstimateStaysLevelAndHoldsItsHeading) {
  fwtest::FirmwareBoard b(quiet());
  ASSERT_EQ(b.run_for(1000 * kMs), sim::Ending::kRanToEnd);
  sim::rtos::trace_enable(true);
  ASSERT_EQ(b.run_for(20 * kMs), sim::Ending::kRanToEnd);
  const std::vector<float> eulr_1s = last_on(atti_esti_puts(), task_runtime.msgq.quad.eulr);
  ASSERT_EQ(b.run_for(2000 * kMs), sim::Ending::kRanToEnd);
  const std::vector<Put> puts = atti_esti_puts();
  const std::vector<float> eulr = last_on(puts, task_runtime.msgq.quad.eulr);
  const std::vector<float> q = last_on(puts, task_runtime.msgq.heightestimation.quaternion);
  ASSERT_EQ(eulr.size(), 3u);
  ASSERT_EQ(eulr_1s.size(), 3u);
  ASSERT_EQ(q.size(), 4u);
  // Euler order yaw, pit, rol. Level: no pitch or roll, no tilt in the quaternion.
  EXPECT_NEAR(eulr[1], 0.0f, 2e-3f);
  EXPECT_NEAR(eulr[2], 0.0f, 2e-3f);
  EXPECT_NEAR(q[1], 0.0f, 1e-3f);
  EXPECT_NEAR(q[2], 0.0f, 1e-3f);
  // The heading is the estimator's zero-field start; the built-in offsets (a few mrad/s) are all
  // that turns it.
  EXPECT_NEAR(eulr[0], eulr_1s[0], 0.01f);
}

class ImuTurning : public ::testing::TestWithParam<int> {};

TEST_P(ImuTurning, ARateAboutABodyAxisShowsOnThatAxisOfGyroAndIntegratedInEulr) {
  const int axis = GetParam();   // 0 x (pit), 1 y (rol), 2 z (yaw)
  constexpr double kRate = 0.5;  // rad/s
  fwtest::FirmwareBoard b(quiet());
  ASSERT_EQ(b.run_for(1000 * kMs), sim::Ending::kRanToEnd);
  sim::rtos::trace_enable(true);
  ASSERT_EQ(b.run_for(5 * kMs), sim::Ending::kRanToEnd);
  const std::vector<float> before = last_on(atti_esti_puts(), task_runtime.msgq.quad.eulr);
  ASSERT_EQ(before.size(), 3u);
  for (int ms = 1; ms <= 400; ++ms) {  // turned smoothly for 0.4 s: 0.2 rad
    set_turned(world(b), axis, kRate * ms * 1e-3, kRate);
    ASSERT_EQ(b.run_for(kMs), sim::Ending::kRanToEnd);
  }
  set_turned(world(b), axis, kRate * 0.4, 0.0);
  ASSERT_EQ(b.run_for(5 * kMs), sim::Ending::kRanToEnd);
  const std::vector<Put> puts = atti_esti_puts();
  // A gyroscope reading from the middle of the turn.
  std::vector<float> gyro;
  for (const Put &p : puts)
    if (p.queue == name_of(task_runtime.msgq.quad.gyro) && p.us > 1200'000.0 && gyro.empty())
      gyro = p.values;
  ASSERT_EQ(gyro.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_FLOAT_EQ(gyro[static_cast<std::size_t>(i)], gyro_rad_s(i == axis ? kRate : 0.0, i))
        << "axis " << i;
  const std::vector<float> after = last_on(puts, task_runtime.msgq.quad.eulr);
  ASSERT_EQ(after.size(), 3u);
  const int euler_index[3] = {1, 2, 0};  // x -> pit, y -> rol, z -> yaw
  for (int i = 0; i < 3; ++i) {
    const auto k = static_cast<std::size_t>(euler_index[i]);
    EXPECT_NEAR(after[k] - before[k], i == axis ? 0.2f : 0.0f, 0.01f) << "axis " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Axes, ImuTurning, ::testing::Values(0, 1, 2),
                         [](const auto &p) { return std::string(1, "xyz"[p.param]); });

struct HeaterCase {
  double celsius, duty;
};
class ImuHeater : public ::testing::TestWithParam<HeaterCase> {};

TEST_P(ImuHeater, TheHeaterDutyFollowsTheProportionalLawOfTheDieTemperature) {
  fwtest::FirmwareBoard b(quiet());
  b.power_on();
  world(b).thermal().hold(sim::Temperature::from_celsius(GetParam().celsius));
  ASSERT_EQ(b.run_for(1000 * kMs), sim::Ending::kRanToEnd);
  // Full duty on the 16-bit timer is its largest compare value: 65535 of 65536 counts.
  EXPECT_NEAR(heater_duty_on_pin(b.mcu()), GetParam().duty, 2e-5);
  EXPECT_NEAR(world(b).heater_duty(), GetParam().duty, 2e-5);  // what the world gets
}

INSTANTIATE_TEST_SUITE_P(Law, ImuHeater,
                         ::testing::Values(HeaterCase{38.0, 0.6}, HeaterCase{36.0, 1.0},
                                           HeaterCase{41.0, 0.0}),
                         [](const auto &p) {
                           return "at_" + std::to_string(static_cast<int>(p.param.celsius)) +
                                  "_degC";
                         });

TEST(ImuHeater, FromAColdStartTheHeaterHoldsTheDieAtTheLawsEquilibrium) {
  fwtest::FirmwareBoard b(quiet());
  b.power_on();
  // 15 degC air: (15 + 0.3 * 40 * 30) / (1 + 0.3 * 30) = 37.5 degC at duty 0.75.
  const double predicted = world(b)
                               .thermal()
                               .equilibrium(0.3, sim::Temperature::from_celsius(40.0),
                                            b.world().state().environment.air_temperature)
                               .celsius();
  EXPECT_NEAR(predicted, 37.5, 1e-9);
  EXPECT_NEAR(die_c(b), b.world().state().environment.air_temperature.celsius(), 1e-9);
  ASSERT_EQ(b.run_for(20'000 * kMs), sim::Ending::kRanToEnd);
  EXPECT_GT(die_c(b), 25.0);  // heating at full duty
  ASSERT_EQ(b.run_for(40'000 * kMs), sim::Ending::kRanToEnd);
  double lo = 1e9, hi = -1e9;
  for (int s = 0; s < 30; ++s) {  // held from 60 s to 90 s
    ASSERT_EQ(b.run_for(1000 * kMs), sim::Ending::kRanToEnd);
    lo = std::min(lo, die_c(b));
    hi = std::max(hi, die_c(b));
  }
  RecordProperty("predicted_degC", std::to_string(predicted));
  RecordProperty("held_degC", std::to_string(lo) + ".." + std::to_string(hi));
  // The reading's 0.125 K steps move the duty by 0.0375: within a few hundredths of a kelvin.
  EXPECT_NEAR(lo, predicted, 0.1);
  EXPECT_NEAR(hi, predicted, 0.1);
  EXPECT_NEAR(world(b).heater_duty(), 0.75, 0.04);
}

// ---- faults

// Every put of every thread, kept or dropped on a full queue.
std::uint64_t all_puts() {
  const auto q = sim::rtos::queue_stats();
  return q.puts + q.put_full;
}

// The attitude thread never got past its first wait: nothing published, heater never driven,
// while the other threads run on.
void expect_blocked_for_good(fwtest::FirmwareBoard &b) {
  ASSERT_EQ(b.run_for(700 * kMs), sim::Ending::kRanToEnd);
  const std::uint64_t puts_before = all_puts();
  sim::rtos::trace_enable(true);
  ASSERT_EQ(b.run_for(100 * kMs), sim::Ending::kRanToEnd);
  EXPECT_TRUE(atti_esti_puts().empty());
  EXPECT_EQ(osThreadGetState(task_runtime.thread.atti_esti), osThreadBlocked);
  EXPECT_GT(all_puts(), puts_before + 8);  // the command thread: one every 10 ms
  EXPECT_EQ(b.mcu().tim10().channel(1).high_ns, 0u);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u) << diagnostics(b.mcu());
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kNotModelled), 0u);
}

struct FaultCase {
  const char *name;
  bool accel;
  sim::kit::Fault fault;
};
class ImuIdentityFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ImuIdentityFault, ANoOrWrongAnswerToTheIdentityReadLeavesTheChipsUnconfigured) {
  sim::machine::MachineConfig c = quiet();
  (GetParam().accel ? c.imu.accel_faults : c.imu.gyro_faults).set(GetParam().fault);
  fwtest::FirmwareBoard b(c);
  expect_blocked_for_good(b);
  // Init gave up at the identities (-4): neither chip got its configuration, no line pulses.
  sim::devices::Bmi088 &imu = *b.part<sim::devices::Bmi088>();
  EXPECT_EQ(imu.accel_registers().value(0x40), 0xA8);
  EXPECT_EQ(imu.accel_registers().value(0x7D), 0x00);
  EXPECT_EQ(imu.gyro_registers().value(0x10), 0x80);
  EXPECT_EQ(imu.accel_samples(), 0u);
  EXPECT_FALSE(b.mcu().gpio().exti_pending() & (3u << 4));
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ImuIdentityFault,
    ::testing::Values(
        FaultCase{"accelerometer_absent", true, sim::kit::Fault::kAbsent},
        FaultCase{"gyroscope_absent", false, sim::kit::Fault::kAbsent},
        FaultCase{"accelerometer_wrong_identity", true, sim::kit::Fault::kWrongIdentity},
        FaultCase{"gyroscope_wrong_identity", false, sim::kit::Fault::kWrongIdentity}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(ImuFaults, DataReadyPulsesThatNeverStartLeaveTheThreadInItsFirstWait) {
  sim::machine::MachineConfig c = quiet();
  c.imu.accel_faults.set(sim::kit::Fault::kDataReadyStuck);
  fwtest::FirmwareBoard b(c);
  expect_blocked_for_good(b);
  EXPECT_GT(b.part<sim::devices::Bmi088>()->accel_samples(),
            200u);  // the chip samples on, its line never moves
}

TEST(ImuFaults, GyroscopePulsesStoppingMidRunStopTheLoopWhileAccelerometerPulsesGoOn) {
  fwtest::FirmwareBoard b(quiet());
  ASSERT_EQ(b.run_for(1000 * kMs), sim::Ending::kRanToEnd);
  b.part<sim::devices::Bmi088>()->gyro_faults().set(sim::kit::Fault::kDataReadyStuck);
  ASSERT_EQ(b.run_for(3 * kMs), sim::Ending::kRanToEnd);  // an iteration under way completes
  Edges edges(b.mcu(), {sim::PA(4), sim::PC(4), sim::PC(5)});
  const std::uint64_t puts_before = all_puts();
  ASSERT_EQ(b.run_for(50 * kMs), sim::Ending::kRanToEnd);
  EXPECT_GE(edges.falls(sim::PC(4)).size(), 19u);  // accelerometer pulses, two and many more
  EXPECT_TRUE(edges.falls(sim::PC(5)).empty());
  EXPECT_TRUE(edges.falls(sim::PA(4)).empty());  // no iteration started
  EXPECT_EQ(osThreadGetState(task_runtime.thread.atti_esti), osThreadBlocked);
  EXPECT_GT(all_puts(), puts_before + 3);  // the command thread runs on
  // Pulses back: the loop resumes.
  b.part<sim::devices::Bmi088>()->gyro_faults().clear(sim::kit::Fault::kDataReadyStuck);
  ASSERT_EQ(b.run_for(50 * kMs), sim::Ending::kRanToEnd);
  EXPECT_GE(edges.falls(sim::PA(4)).size(), 18u);
}

TEST(ImuFaults, ADmaBurstThatNeverCompletesHoldsTheAccelerometerSelectLowAndTheThreadWaiting) {
  fwtest::FirmwareBoard b(quiet());
  ASSERT_EQ(b.run_for(1000 * kMs), sim::Ending::kRanToEnd);
  b.mcu().dma().set_stalled(1, 2, true);  // DMA2 stream 2: SPI1 receive
  ASSERT_EQ(b.run_for(5 * kMs), sim::Ending::kRanToEnd);
  const std::uint64_t puts_before = all_puts();
  sim::rtos::trace_enable(true);
  ASSERT_EQ(b.run_for(50 * kMs), sim::Ending::kRanToEnd);
  EXPECT_FALSE(b.mcu().level(sim::PA(4)));  // selected for a burst that never ends
  EXPECT_TRUE(b.mcu().level(sim::PB(0)));
  EXPECT_TRUE(atti_esti_puts().empty());
  EXPECT_EQ(osThreadGetState(task_runtime.thread.atti_esti), osThreadBlocked);
  EXPECT_GT(all_puts(), puts_before + 3);
  EXPECT_EQ(b.board().ending(), sim::Ending::kRanToEnd);
}

}  // namespace
