// Closed-loop flights through every driver: the firmware arms on the gesture, takes off, holds a
// height, yaws on the stick with the right sign, locks on switch C, pitches with the pitch stick,
// ignores the roll stick (its angle loop has k = 0: measured and printed), locks its outputs when
// the link is lost with failsafe values, and flies the same run twice.
//
// These need the receiver and IMU models in the machine (sim/run/scenario_bindings.cpp wires the
// scenario to them); a machine without them fails here rather than skipping.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "sim/run/firmware_machine.h"
#include "sim/run/flight.h"
#include "sim/run/scenario_bindings.h"
#include "sim/world/flight_world.h"
#include "tests/scenario/run_support.h"

namespace {

namespace fs = std::filesystem;
using sim::run::FlightResult;
using sim::run::Scenario;

// The log read back: column name -> values.
struct Log {
  std::map<std::string, std::vector<double>> col;
  // Mean of `name` over rows with t_s in [from, to).
  double mean(const std::string &name, double from, double to) const {
    const auto &t = col.at("t_s");
    const auto &v = col.at(name);
    double sum = 0;
    int n = 0;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] >= from && t[i] < to) {
        sum += v[i];
        ++n;
      }
    return n ? sum / n : NAN;
  }
  double max_abs(const std::string &name, double from, double to) const {
    const auto &t = col.at("t_s");
    const auto &v = col.at(name);
    double m = 0;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] >= from && t[i] < to) m = std::max(m, std::abs(v[i]));
    return m;
  }
};

Log read_log(const fs::path &p) {
  Log log;
  std::ifstream in(p);
  std::string line, cell;
  std::getline(in, line);
  std::vector<std::string> names;
  for (std::stringstream s(line); std::getline(s, cell, ',');)
    names.push_back(cell);
  while (std::getline(in, line)) {
    std::size_t i = 0;
    for (std::stringstream s(line); std::getline(s, cell, ',') && i < names.size(); ++i)
      log.col[names[i]].push_back(std::stod(cell));
  }
  return log;
}

struct Flight {
  FlightResult result;
  Log log;
};

Flight fly(Scenario sc, const std::string &tag) {
  // A directory per process: ctest runs these tests side by side, each flying its own copy.
  const fs::path dir = simtest::scratch_dir("scenario_" + tag);
  sc.outputs.log = (dir / "flight.csv").string();
  sc.outputs.report = "";
  sim::run::FlightOptions o;
  o.scenario = sc;
  Flight f{sim::run::run_flight(o), {}};
  f.log = read_log(sc.outputs.log);
  fs::remove_all(dir);
  return f;
}

Scenario file(const char *name) {
  return sim::run::load_scenario(std::string(ORVANE_SCENARIO_DIR) + "/" + name);
}

#define REQUIRE_CLOSED_LOOP()                                                                \
  do {                                                                                       \
    std::string why;                                                                         \
    ASSERT_TRUE(sim::run::closed_loop_available(sim::run::firmware_machine(), &why)) << why; \
  } while (0)

// The default flight, flown once per process (each test is its own process under ctest).
const Flight &default_flight() {
  static const Flight f = fly(sim::run::default_scenario(), "default");
  return f;
}

TEST(DefaultFlight, ArmsOnceTheGestureHasBeenHeldForASecond) {
  REQUIRE_CLOSED_LOOP();
  const auto &s = default_flight().result.summary;
  ASSERT_TRUE(s.armed_s);
  // The gesture starts at 4.0 s; the controller needs 1000 ms of it, the receiver a frame or two.
  EXPECT_GE(*s.armed_s, 5.0);
  EXPECT_LE(*s.armed_s, 5.2);
  EXPECT_TRUE(default_flight().result.ok());
}

TEST(DefaultFlight, SpinsUpAfterTheIdleAndTakesOffOnTheThrottleStick) {
  REQUIRE_CLOSED_LOOP();
  const auto &s = default_flight().result.summary;
  ASSERT_TRUE(s.spinning_s && s.took_off_s);
  // 1100 us during the idle is zero throttle to the ESCs: they spin once the loops run, 2 to 3 s
  // after arming.
  EXPECT_GE(*s.spinning_s, *s.armed_s + 2.0);
  EXPECT_LE(*s.spinning_s, *s.armed_s + 3.1);
  EXPECT_GE(*s.took_off_s, 9.0);  // the climb stick comes at 9 s
  EXPECT_LE(*s.took_off_s, 10.5);
}

// What "holding" can mean with the default parameters: the vertical loop is a proportional
// vertical-speed loop (alt_vel: k 0.08, p 2.2, no integral) added to the base throttle 0.3, so with
// the stick at 0 the vehicle settles at the speed where the correction makes up the difference
// between the base throttle and the airframe's hover: v = (0.3 - hover) / (0.08 * 2.2).
double steady_hold_speed_mps() {
  const sim::world::Airframe a;
  const double command = sim::FlightWorld::hover_command(a);  // fraction of full rotor speed
  const sim::run::EscConfig esc;
  const double pulse_us = esc.pulse_min_us + command * (esc.pulse_max_us - esc.pulse_min_us);
  const double mix = (pulse_us / 4000.0 - 0.275) / 0.21;  // the mixer value giving that pulse
  return (0.3 - mix) / (0.08 * 2.2);
}

TEST(DefaultFlight, ReachesAndHoldsAHeightWithTheThrottleStickAtZero) {
  REQUIRE_CLOSED_LOOP();
  const auto &s = default_flight().result.summary;
  const Log &log = default_flight().log;
  ASSERT_TRUE(s.hold_min_m && s.hold_max_m);
  const double v_ss = steady_hold_speed_mps();
  const double v_hold = log.mean("vz_mps", 12.0, 20.5);
  std::printf(
      "height hold band: %.3f .. %.3f m; peak %.3f m at %.2f s; mean vertical speed 12..20.5 s "
      "%.3f m/s (the proportional loop settles at %.3f m/s)\n",
      *s.hold_min_m, *s.hold_max_m, s.peak_height_m, s.peak_height_s, v_hold, v_ss);
  // The climb (1.5 s of a stick ramping to 0.6) takes it to about a metre.
  EXPECT_GE(s.peak_height_m, 0.5);
  EXPECT_NEAR(v_hold, v_ss, 0.1);
  // Over the 10.5 s hold the height may move by the settled speed and the climb's overshoot.
  EXPECT_LE(*s.hold_max_m - *s.hold_min_m, std::abs(v_ss) * 10.5 + 0.3);
}

TEST(DefaultFlight, YawsOnTheYawStickWithTheRightSign) {
  REQUIRE_CLOSED_LOOP();
  const Log &log = default_flight().log;
  // The yaw stick is a yaw-rate set-point fed back as -gyro z: stick right turns the nose right,
  // seen from above, which is a negative rate about the body's up axis.
  const double rate = log.mean("rate_z_dps", 15.8, 18.0);
  std::printf("yaw rate at stick +0.5: %.1f deg/s about body z\n", rate);
  EXPECT_LT(rate, -10.0);
  EXPECT_GT(rate, -45.0);  // the set-point is 0.5 rad/s = 28.6 deg/s
  EXPECT_LT(std::abs(log.mean("rate_z_dps", 19.0, 20.5)), 5.0);  // stops with the stick
}

TEST(DefaultFlight, LocksTheMotorsOnSwitchCAndComesDown) {
  REQUIRE_CLOSED_LOOP();
  const auto &s = default_flight().result.summary;
  const Log &log = default_flight().log;
  ASSERT_TRUE(s.locked_s);
  EXPECT_GE(*s.locked_s, 21.0);
  EXPECT_LE(*s.locked_s, 21.1);
  for (const char *m : {"motor1_us", "motor2_us", "motor3_us", "motor4_us"})
    EXPECT_EQ(log.max_abs(m, 21.2, 24.0), 0.0) << m << ": the channels are stopped";
  ASSERT_TRUE(s.landed_s);
  EXPECT_LE(*s.landed_s, 22.5);
}

TEST(DefaultFlight, TheSameScenarioAndSeedGiveTheSameRunHash) {
  REQUIRE_CLOSED_LOOP();
  // Each run in a process of its own: only a power-on of a fresh process clears the firmware.
  const auto a = simtest::orvane_sim("--log '' --report ''");
  const auto b = simtest::orvane_sim("--log '' --report ''");
  ASSERT_EQ(a.status, 0) << a.out;
  const std::string hash = simtest::printed(a.out, "run hash: ");
  EXPECT_EQ(hash.size(), 16u);
  EXPECT_EQ(hash, simtest::printed(b.out, "run hash: "));
  EXPECT_EQ(hash, default_flight().result.hash);
}

TEST(PitchAndRoll, PitchFollowsThePitchStickThroughTheAngleLoop) {
  REQUIRE_CLOSED_LOOP();
  const Flight f = fly(file("pitch_and_roll.toml"), "pitch");
  // The firmware's pitch is about body x; a 0.1 stick is a 0.1 rad (5.7 degree) set-point. The
  // estimate follows it; the vehicle turns by as much about x from where it was. Where it was is
  // not level: the estimate and the truth disagree before the stick already (printed; the
  // attitude error of the default airframe in this loop).
  const double est = f.log.mean("est_pit_deg", 13.8, 15.0);
  const double truth_before = f.log.mean("roll_deg", 12.0, 13.0);  // true angle about body x
  const double truth = f.log.mean("roll_deg", 13.8, 15.0);
  std::printf(
      "pitch stick 0.1: firmware pit %.2f deg (%.2f before); true angle about x %.2f deg, %.2f "
      "before: a turn of %.2f deg\n",
      est, f.log.mean("est_pit_deg", 12.0, 13.0), truth, truth_before, truth - truth_before);
  EXPECT_NEAR(est, 5.73, 1.5);
  EXPECT_NEAR(truth - truth_before, 5.73, 2.0);
  EXPECT_LT(std::abs(f.log.mean("est_pit_deg", 16.0, 17.0)), 1.5);  // back level after it
}

TEST(PitchAndRoll, TheRollStickHasNoAngleLoopBehindItAndItsEffectIsMeasured) {
  REQUIRE_CLOSED_LOOP();
  // rol_agl has k = 0: the roll set-point never reaches the rate loop, which only holds a zero
  // roll rate. The same flight with the roll stick left centred must then be the same flight: the
  // vehicle's truth and the motor pulses agree row for row. What the roll axis does meanwhile (it
  // is held at zero rate, not at an angle) is printed.
  // Each flight in a process of its own (the firmware's module state is cleared only by a fresh
  // process), the second from the same file with the roll steps centred.
  const fs::path dir = simtest::scratch_dir("roll_stick");
  std::string text = simtest::read_text(fs::path(ORVANE_SCENARIO_DIR) / "pitch_and_roll.toml");
  const std::string stick = "roll = 0.15";
  ASSERT_NE(text.find(stick), std::string::npos);
  {
    std::ofstream(dir / "with.toml") << text;
    text.replace(text.find(stick), stick.size(), "roll = 0.0");
    std::ofstream(dir / "without.toml") << text;
  }
  Flight a, b;
  for (auto [name, f] : {std::pair{"with", &a}, std::pair{"without", &b}}) {
    const fs::path toml = dir / (std::string(name) + ".toml"),
                   csv = dir / (std::string(name) + ".csv");
    const auto run =
        simtest::orvane_sim("'" + toml.string() + "' --log '" + csv.string() + "' --report ''");
    ASSERT_EQ(run.status, 0) << run.out;
    f->log = read_log(csv);
  }
  fs::remove_all(dir);
  ASSERT_NE(a.log.max_abs("pilot_roll", 16.0, 18.0), 0.0);
  for (const char *c : {"z_m", "roll_deg", "pitch_deg", "rate_x_dps", "rate_y_dps", "motor1_us",
                        "motor2_us", "motor3_us", "motor4_us"})
    EXPECT_EQ(a.log.col.at(c), b.log.col.at(c)) << c << " differs with the roll stick";
  std::printf(
      "roll stick 0.15 (8.6 deg asked): firmware rol %.2f deg before, %.2f during; true angle "
      "about y %.2f deg before, %.2f during; max rate about y %.1f deg/s\n",
      a.log.mean("est_rol_deg", 15.0, 16.0), a.log.mean("est_rol_deg", 16.8, 18.0),
      a.log.mean("pitch_deg", 15.0, 16.0), a.log.mean("pitch_deg", 16.8, 18.0),
      a.log.max_abs("rate_y_dps", 16.0, 18.0));
}

TEST(LinkLoss, FailsafeValuesLockTheOutputs) {
  REQUIRE_CLOSED_LOOP();
  const Flight f = fly(file("link_failsafe.toml"), "failsafe");
  const auto &s = f.result.summary;
  ASSERT_TRUE(s.took_off_s);
  ASSERT_TRUE(s.locked_s);
  EXPECT_GE(*s.locked_s, 13.0);
  EXPECT_LE(*s.locked_s, 13.2);
  EXPECT_EQ(f.log.mean("cmd_lockoutput", 13.3, 16.0), 1.0);
  EXPECT_EQ(f.log.max_abs("motor1_cmd", 13.3, 16.0), 0.0);
}

}  // namespace
