// Closed-loop flights through every driver: the firmware arms on the gesture, takes off, holds a
// height, yaws on the stick with the right sign, locks on switch C, pitches with the pitch stick,
// ignores the roll stick (its angle loop has k = 0: measured and printed), locks its outputs when
// the link is lost with failsafe values, and flies the same run twice. On the default airframe,
// the Hummingbird, the rate loops limit-cycle (tests/scenario/limit_cycle.toml), and the other
// published airframes stay on the ground: measured here too.
//
// These need the receiver and IMU models in the machine (sim/run/scenario_bindings.cpp wires the
// scenario to them); a machine without them fails here rather than skipping.
#include <elf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "module/quad.h"
#include "sim/machine/firmware_machine.h"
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
  // Root mean square of `name` about its mean over [from, to).
  double rms_about_mean(const std::string &name, double from, double to) const {
    const auto &t = col.at("t_s");
    const auto &v = col.at(name);
    const double m = mean(name, from, to);
    double sum = 0;
    int n = 0;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] >= from && t[i] < to) {
        sum += (v[i] - m) * (v[i] - m);
        ++n;
      }
    return n ? std::sqrt(sum / n) : NAN;
  }
  // Frequency of the oscillation of `name` about its mean over [from, to), from its crossings of
  // the mean (two per cycle).
  double crossing_hz(const std::string &name, double from, double to) const {
    const auto &t = col.at("t_s");
    const auto &v = col.at(name);
    const double m = mean(name, from, to);
    int crossings = 0;
    std::optional<bool> above;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] >= from && t[i] < to) {
        const bool a = v[i] > m;
        if (above && *above != a) ++crossings;
        above = a;
      }
    return crossings / (2.0 * (to - from));
  }
  double min(const std::string &name, double from, double to) const {
    const auto &t = col.at("t_s");
    const auto &v = col.at(name);
    double m = INFINITY;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] >= from && t[i] < to) m = std::min(m, v[i]);
    return m;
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

#define REQUIRE_CLOSED_LOOP()                                                                    \
  do {                                                                                           \
    std::string why;                                                                             \
    ASSERT_TRUE(sim::run::closed_loop_available(sim::machine::firmware_machine(), &why)) << why; \
  } while (0)

// The default flight, flown once per process: the DefaultFlight tests share one process under
// ctest (scenario_default_flight), so it is flown once for all of them, first thing in a fresh
// process.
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

TEST(DefaultFlight, SpinsUpAfterTheIdleAndLiftsOffAsSoonAsTheLoopsRun) {
  REQUIRE_CLOSED_LOOP();
  const auto &s = default_flight().result.summary;
  ASSERT_TRUE(s.spinning_s && s.took_off_s);
  // 1100 us during the idle is zero throttle to the ESCs: they spin once the loops run, 2 to 3 s
  // after arming.
  EXPECT_GE(*s.spinning_s, *s.armed_s + 2.0);
  EXPECT_LE(*s.spinning_s, *s.armed_s + 3.1);
  // The climb stick comes at 9 s, but the Hummingbird does not wait for it: on its springy feet the
  // body can rock, so the rate loops' oscillation (LimitCycle below) starts on the ground, and its
  // rectified thrust on the base throttle, 10 us below hover, lifts it within a few tenths of a
  // second (seed 1: 0.29 s; seeds 2 to 5 from 0.26 to 0.74 s).
  EXPECT_GT(*s.took_off_s, *s.spinning_s);
  EXPECT_LE(*s.took_off_s, *s.spinning_s + 0.5);
}

// What "holding" would mean with the default parameters: the vertical loop is a proportional
// vertical-speed loop (alt_vel: k 0.08, p 2.2, no integral) added to the base throttle 0.3, so with
// the stick at 0 a vehicle whose rate loops are quiet settles at the speed where the correction
// makes up the difference between the base throttle and the airframe's hover:
// v = (0.3 - hover) / (0.08 * 2.2), -0.067 m/s for the Hummingbird.
double steady_hold_speed_mps(const sim::world::Airframe &a = {}) {
  const double command = sim::FlightWorld::hover_command(a);  // fraction of full rotor speed
  const sim::EscSettings esc;                                 // the ESCs' default calibration
  const double pulse_us = esc.pulse_min_us + command * (esc.pulse_max_us - esc.pulse_min_us);
  const double mix = (pulse_us / 4000.0 - 0.275) / 0.21;  // the mixer value giving that pulse
  return (0.3 - mix) / (0.08 * 2.2);
}

TEST(DefaultFlight, WithTheThrottleStickAtZeroItClimbs) {
  REQUIRE_CLOSED_LOOP();
  const auto &s = default_flight().result.summary;
  const Log &log = default_flight().log;
  ASSERT_TRUE(s.hold_min_m && s.hold_max_m);
  const double v_ss = steady_hold_speed_mps();
  const double v_hold = log.mean("vz_mps", 13.0, 20.5);
  const double tilt_x = log.max_abs("pit_deg", 13.0, 20.5);
  std::printf(
      "height over the hold: %.3f .. %.3f m; peak %.3f m at %.2f s; mean vertical speed 13..20.5 s "
      "%.3f m/s (a quiet proportional loop would settle at %.3f m/s); tilt about x up to %.1f deg "
      "(estimate %.1f)\n",
      *s.hold_min_m, *s.hold_max_m, s.peak_height_m, s.peak_height_s, v_hold, v_ss, tilt_x,
      log.max_abs("est_pit_deg", 13.0, 20.5));
  // The climb stick takes it off and up.
  EXPECT_GE(s.peak_height_m, 1.0);
  // With the stick at 0 it does not hold: the rate loops' oscillation (LimitCycle below), clipped
  // at the mixer's floor on the motor that swings low, lifts the mean thrust above what the loop
  // asks for. Measured +0.53 m/s (seed 1), where quiet rate loops would sink at -0.067.
  EXPECT_GT(v_hold, v_ss + 0.3);
  EXPECT_LT(v_hold, 1.5);
  // Its attitude hangs by a thread. The oscillating rotor speeds make the rotors' drag unequal,
  // and drag acting at the hubs turns the body about z; the yaw loop's answer takes the mixer's
  // headroom the oscillation has left, and the angle loop about x, its estimate under-reading
  // the tilt, can lose it. Seed 1 keeps it (4.8 deg at most about x over the hold); seeds 2 and 5
  // tip beyond 90 deg and come down by 15 s; 3 and 4 keep it to the lock.
  EXPECT_LT(tilt_x, 30.0);
  EXPECT_GT(*s.hold_max_m - *s.hold_min_m, (v_ss + 0.3) * 7.0) << "it climbs over the hold";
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
  // Nothing holds the attitude with the rotors stopped: it tumbles in the 1.3 s fall from 8.3 m,
  // hits at 11 m/s on its side near 22.4 s, and bounces and rolls on its hubs and feet for about
  // a second (seed 1: last touchdown at 23.46 s).
  EXPECT_LE(*s.landed_s, 23.8);
}

TEST(DefaultFlight, TheSameScenarioAndSeedGiveTheSameRunHash) {
  REQUIRE_CLOSED_LOOP();
  // Two runs, each first in a fresh process (only a power-on of one clears the firmware): the
  // program's and this process's own.
  const auto a = simtest::orvane_sim("--log '' --report ''");
  ASSERT_EQ(a.status, 0) << a.out;
  const std::string hash = simtest::printed(a.out, "run hash: ");
  EXPECT_EQ(hash.size(), 16u);
  EXPECT_EQ(hash, default_flight().result.hash);
}

// A scenario file flown by orvane-sim in a process of its own (the firmware's module state is
// cleared only by a fresh process, so a test process flies in itself once at most), with `from`
// replaced by `to` in the file and orvane-sim's `options` on its command line; the log read back.
Log fly_apart(const char *name, const std::string &tag, const std::string &from = "",
              const std::string &to = "", const std::string &options = "") {
  const fs::path dir = simtest::scratch_dir("apart_" + tag);
  std::string text = simtest::read_text(fs::path(ORVANE_SCENARIO_DIR) / name);
  if (!from.empty()) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  const fs::path toml = dir / "flight.toml", csv = dir / "flight.csv";
  std::ofstream(toml) << text;
  const auto run = simtest::orvane_sim("'" + toml.string() + "' --log '" + csv.string() +
                                       "' --report '' " + options);
  EXPECT_EQ(run.status, 0) << run.out;
  Log log = read_log(csv);
  fs::remove_all(dir);
  return log;
}

TEST(PitchAndRoll, PitchFollowsThePitchStickThroughTheAngleLoop) {
  REQUIRE_CLOSED_LOOP();
  // The firmware's pitch is about body x; a 0.1 stick is a 0.1 rad (5.73 degree) set-point from
  // 13.0 to 15.0 s. The vehicle is not level before it (the estimate holds the accelerometer's
  // bias, the truth drifts), so the stick's effect is what differs from the same flight with the
  // stick left centred: same seed, same run up to 13 s.
  const Log a = fly_apart("pitch_and_roll.toml", "with");
  const Log b = fly_apart("pitch_and_roll.toml", "without", "pitch = 0.1", "pitch = 0.0");
  auto turn = [&](const char *c, double from, double to) {
    return a.mean(c, from, to) - b.mean(c, from, to);
  };
  const double est = turn("est_pit_deg", 14.0, 15.0);
  const double truth_early = turn("pit_deg", 13.9, 14.1);  // true angle about body x
  const double truth_late = turn("pit_deg", 14.9, 15.1);
  const double truth_after = turn("pit_deg", 16.0, 17.0);
  std::printf(
      "pitch stick 0.1 (5.73 deg): the estimate turns %.2f deg; the vehicle %.2f deg by 14 s, "
      "%.2f by 15 s, and stays %.2f deg over once the stick is back (estimate %.2f): the "
      "estimate under-reads the tilt by %.1f deg/s while the stick is held\n",
      est, truth_early, truth_late, truth_after, turn("est_pit_deg", 16.0, 17.0),
      truth_late - truth_early);
  EXPECT_EQ(turn("pit_deg", 12.0, 13.0), 0.0) << "the two flights differ before the stick";
  // The angle loop (pit_agl: k 1, p 6.5, i 0.03) holds the estimate near the set-point, a degree
  // short of it: the accelerometer correction keeps pulling the estimate toward level.
  EXPECT_NEAR(est, 5.73, 1.5);
  // The vehicle turns the right way and further than the estimate says. A held tilt accelerates
  // the vehicle sideways; the accelerometer reads the tilt only through the drag of the sideways
  // speed (the SIH's body drag, 1 N per m/s on 1 kg: a second to build), so while the vehicle
  // accelerates the estimator's correction eats part of the tilt and the angle loop keeps turning
  // the vehicle to make it up. That is the firmware's estimator, measured here (printed: degrees
  // per second of under-read), not hidden. The bound is the angle loop's own: its output, the rate
  // set-point, is limited to 0.1745 rad/s (10 deg/s), so the stick's 2 s cannot turn the vehicle
  // by more than 20 deg.
  EXPECT_GE(truth_early, est);
  EXPECT_GT(truth_late, truth_early);
  EXPECT_LE(truth_late, 10.0 * 2.0);
  EXPECT_NEAR(turn("est_pit_deg", 16.0, 17.0), 0.0, 1.0) << "the estimate back level after it";
  // Once the sideways speed has let the estimate see the tilt, the angle loop brings the vehicle
  // back near level, overshooting as the sideways speed decays (measured -2.97 deg on the SIH).
  EXPECT_NEAR(truth_after, 0.0, 4.0) << "the vehicle back near level after it";
}

// The flight-control thread's controller found by its name in this program's own symbol table
// (the thread's file-local `q`), not the way the simulator finds it. The program's load offset is
// the one of a global the test can take the address of.
const Quad_t *controller_by_symbol() {
  const std::string exe = simtest::read_text("/proc/self/exe");
  const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(exe.data());
  const auto *sh = reinterpret_cast<const Elf64_Shdr *>(exe.data() + eh->e_shoff);
  std::uint64_t q_at = 0, arm_at = 0;
  int q_found = 0;
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_SYMTAB) continue;
    const char *names = exe.data() + sh[sh[i].sh_link].sh_offset;
    const auto *sym = reinterpret_cast<const Elf64_Sym *>(exe.data() + sh[i].sh_offset);
    for (std::size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
      const std::string name = names + sym[k].st_name;
      if (name == "_ZL1q" && sym[k].st_size == sizeof(Quad_t)) {
        q_at = sym[k].st_value;
        ++q_found;
      } else if (name == "arm_flag") {
        arm_at = sym[k].st_value;
      }
    }
  }
  if (q_found != 1 || arm_at == 0) return nullptr;
  return reinterpret_cast<const Quad_t *>(reinterpret_cast<std::uintptr_t>(&arm_flag) - arm_at +
                                          q_at);
}

// The pitch-stick flight up to just after the stick's step, with the controller's record read
// directly at some of the logged instants.
struct DirectRead {
  double t_s;
  Quad_ExpectStatus_t sp;
  Quad_Output_t out;
};
struct PitchStep {
  Log log;
  std::vector<DirectRead> reads;
};
const PitchStep &pitch_step() {
  static const PitchStep p = [] {
    PitchStep r;
    const Quad_t *q = controller_by_symbol();
    EXPECT_NE(q, nullptr) << "the flight-control thread's record is not in the symbol table";
    Scenario sc = file("pitch_and_roll.toml");
    sc.duration_ns = 14'000'000'000;
    const fs::path dir = simtest::scratch_dir("pitch_step");
    sc.outputs.log = (dir / "flight.csv").string();
    sim::run::FlightOptions o;
    o.scenario = sc;
    std::uint64_t n = 0;
    o.on_row = [&](const sim::run::LogRow &row) {
      // Every 97th row, so that every phase of the loops' 10 ms schedule comes up.
      if (q != nullptr && n++ % 97 == 0) r.reads.push_back({row.t_s, q->expect_status, q->output});
    };
    const FlightResult res = sim::run::run_flight(o);
    EXPECT_TRUE(res.ok()) << res.detail;
    r.log = read_log(sc.outputs.log);
    fs::remove_all(dir);
    return r;
  }();
  return p;
}

TEST(ControllerRecord, TheLoggedSetPointsAndLoopOutputsAreTheRecordAtTheirInstants) {
  REQUIRE_CLOSED_LOOP();
  const PitchStep &p = pitch_step();
  const Log &log = p.log;
  constexpr double kDeg = 180.0 / M_PI;
  int running = 0;
  for (const DirectRead &d : p.reads) {
    const auto &t = log.col.at("t_s");
    const auto row = static_cast<std::size_t>(
        std::find_if(t.begin(), t.end(), [&](double v) { return std::abs(v - d.t_s) < 1e-6; }) -
        t.begin());
    ASSERT_LT(row, t.size()) << d.t_s;
    auto at = [&](const char *c) { return log.col.at(c)[row]; };
    if (at("fsm_state") == 2) ++running;
    // The log's decimals: 4 for degrees, 5 for fractions and m/s.
    const std::pair<const char *, double> deg[] = {{"sp_pit_agl_deg", d.sp.pit_agl},
                                                   {"sp_rol_agl_deg", d.sp.rol_agl},
                                                   {"sp_pit_omg_dps", d.sp.pit_omg},
                                                   {"sp_rol_omg_dps", d.sp.rol_omg},
                                                   {"sp_yaw_omg_dps", d.sp.yaw_omg}};
    for (const auto &[c, v] : deg)
      EXPECT_NEAR(at(c), v * kDeg, 0.6e-4) << c << " at " << d.t_s;
    const std::pair<const char *, double> frac[] = {
        {"sp_vel_mps", d.sp.vel}, {"thrust", d.sp.thrust}, {"out_throttle", d.out.throttle},
        {"out_pit", d.out.pit},   {"out_rol", d.out.rol},  {"out_yaw", d.out.yaw},
        {"mix1", d.out.mix[0]},   {"mix2", d.out.mix[1]},  {"mix3", d.out.mix[2]},
        {"mix4", d.out.mix[3]}};
    for (const auto &[c, v] : frac)
      EXPECT_NEAR(at(c), v, 0.6e-5) << c << " at " << d.t_s;
  }
  // Enough of them in flight for the values to be more than the zeros of the start.
  EXPECT_GE(running, 3);
  EXPECT_TRUE(std::any_of(p.reads.begin(), p.reads.end(),
                          [](const DirectRead &d) { return d.out.throttle > 0.1f; }));
}

TEST(PitchAndRoll, TheLoggedPitSetPointStepsWhenThePitchStickSteps) {
  REQUIRE_CLOSED_LOOP();
  const Log &log = pitch_step().log;
  const auto &t = log.col.at("t_s");
  const auto &stick = log.col.at("pilot_pitch");
  const auto &sp = log.col.at("sp_pit_agl_deg");
  const double held = 0.1 * 180.0 / M_PI;  // the ramp's end, as an angle
  // The stick ramps over 0.2 s from 13 s and its first hundredths are inside the command
  // mapping's dead band: the set-point must move after the stick does and be at the stick's end
  // value when the stick is.
  std::optional<double> stick_moved, stick_there, sp_moved, sp_there;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] < 12.0) continue;
    if (!stick_moved && stick[i] != 0.0) stick_moved = t[i];
    if (!stick_there && stick[i] >= 0.1) stick_there = t[i];
    if (!sp_moved && sp[i] != 0.0) sp_moved = t[i];
    if (!sp_there && sp[i] >= 0.99 * held) sp_there = t[i];
  }
  ASSERT_TRUE(stick_moved && stick_there && sp_moved && sp_there);
  EXPECT_GT(*sp_moved, *stick_moved);
  // A receiver frame or two and a control step behind the stick.
  EXPECT_GE(*sp_there, *stick_there);
  EXPECT_LE(*sp_there, *stick_there + 0.05);
  // The reference the controller captured is zero, so the set-point is the stick as an angle:
  // 0.1 rad once the 0.2 s ramp is over, and it is the command the controller was handed.
  EXPECT_NEAR(log.mean("sp_pit_agl_deg", 13.3, 14.0), held, 0.05);
  EXPECT_NEAR(log.mean("sp_pit_agl_deg", 13.3, 14.0),
              log.mean("cmd_pit", 13.3, 14.0) * 180.0 / M_PI, 1e-3);
  EXPECT_EQ(log.max_abs("sp_pit_agl_deg", 12.0, 13.0), 0.0);
  EXPECT_EQ(log.max_abs("sp_rol_agl_deg", 12.0, 14.0), 0.0) << "the roll stick stays centred";
}

TEST(PitchAndRoll, TheRollStickHasNoAngleLoopBehindItAndItsEffectIsMeasured) {
  REQUIRE_CLOSED_LOOP();
  // rol_agl has k = 0: the roll set-point never reaches the rate loop, which only holds a zero
  // roll rate. The same flight with the roll stick left centred must then be the same flight: the
  // vehicle's truth and the motor pulses agree row for row. What the roll axis does meanwhile (it
  // is held at zero rate, not at an angle) is printed.
  const Log a = fly_apart("pitch_and_roll.toml", "roll_with");
  const Log b = fly_apart("pitch_and_roll.toml", "roll_without", "roll = 0.15", "roll = 0.0");
  ASSERT_NE(a.max_abs("pilot_roll", 16.0, 18.0), 0.0);
  for (const char *c : {"z_m", "pit_deg", "rol_deg", "rate_x_dps", "rate_y_dps", "motor1_us",
                        "motor2_us", "motor3_us", "motor4_us"})
    EXPECT_EQ(a.col.at(c), b.col.at(c)) << c << " differs with the roll stick";
  std::printf(
      "roll stick 0.15 (8.6 deg asked): firmware rol %.2f deg before, %.2f during; true angle "
      "about y %.2f deg before, %.2f during; max rate about y %.1f deg/s\n",
      a.mean("est_rol_deg", 15.0, 16.0), a.mean("est_rol_deg", 16.8, 18.0),
      a.mean("rol_deg", 15.0, 16.0), a.mean("rol_deg", 16.8, 18.0),
      a.max_abs("rate_y_dps", 16.0, 18.0));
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

// The default airframe, the Hummingbird, in its own short scenario: the rate gains put its rate
// loop's crossover where the lags leave no phase margin. The rigid body is an integrator (-90 deg);
// the 5 ms motor lag and about 5 ms of sampling and 250 Hz PWM delay take the other 90 deg by
// 27 Hz (x + atan x = pi/2 at x = 2 pi f 5 ms), the gyro filtering sooner: a limit cycle sits
// below 27 Hz and far above the attitude motion (under 2 Hz).
TEST(LimitCycle, TheHummingbirdsRateLoopsOscillateAndTheMixerClipsThem) {
  REQUIRE_CLOSED_LOOP();
  const Log hb = fly_apart("limit_cycle.toml", "limit_cycle");
  // From half a second after the stick is back at 0 to the end.
  const double hz = hb.crossing_hz("rate_x_dps", 11.5, 14.0);
  const double rms = hb.rms_about_mean("rate_x_dps", 11.5, 14.0);
  const double rms_y = hb.rms_about_mean("rate_y_dps", 11.5, 14.0);
  const double climb = hb.mean("vz_mps", 11.5, 14.0);
  std::printf(
      "Hummingbird: rate x oscillates at %.1f Hz, %.1f deg/s RMS (%.1f peak), rate y %.1f RMS; "
      "lowest motor pulse %.0f us; climbs at %.3f m/s with the stick at 0 (quiet loops: %.3f)\n",
      hz, rms, hb.max_abs("rate_x_dps", 11.5, 14.0), rms_y, hb.min("motor1_us", 11.5, 14.0), climb,
      steady_hold_speed_mps());
  EXPECT_GE(hz, 10.0);
  EXPECT_LE(hz, 27.0);
  EXPECT_GT(rms, 30.0);
  EXPECT_GT(rms_y, 30.0);
  // The mixer floor (0.1 of the mix, 1184 us) is reached: the oscillation is clipped, and the
  // rectified thrust climbs with the stick at 0.
  EXPECT_LE(hb.min("motor1_us", 11.5, 14.0), 4000.0 * (0.21 * 0.1 + 0.275) + 1.0);
  EXPECT_GT(climb, steady_hold_speed_mps() + 0.3);
}

// The other published airframes hover too far above the firmware's base throttle for its
// proportional vertical loop: on the default flight's stick (0.6 at most) neither leaves the
// ground. Flown to just after the climb stick.
TEST(OtherAirframes, TheIrisAndTheSihStayOnTheGroundOnTheDefaultFlight) {
  REQUIRE_CLOSED_LOOP();
  for (const char *name : {"iris", "sih"}) {
    const sim::world::Airframe *a = sim::world::find_airframe(name);
    ASSERT_TRUE(a) << name;
    const Log log =
        fly_apart((std::string(name) + ".toml").c_str(), name, "", "", "--duration 12.5");
    std::printf("%s: hover pulse %.0f us; the loop alone would settle at %.2f m/s; height %.3f m\n",
                name, sim::world::hover_pulse_us(*a), steady_hold_speed_mps(*a),
                log.max_abs("z_m", 0.0, 12.5));
    EXPECT_LT(steady_hold_speed_mps(*a), -0.6) << name;
    // On its feet throughout: up by no more than the gear's give as the rotors unload it.
    EXPECT_EQ(log.min("on_ground", 0.0, 12.5), 1.0) << name;
    EXPECT_LT(log.max_abs("z_m", 0.0, 12.5), 1e-3) << name;
    EXPECT_GT(log.min("motor1_us", 10.0, 12.5), 1300.0) << name << ": the motors do run";
  }
}

// Wind, turbulence and a gust (tests/scenario/wind.toml) on the SIH, whose rate loops are quiet:
// the firmware holds attitude and vertical speed, not position, so the vehicle goes with the air.
TEST(Wind, TheSihKeepsItsAttitudeAndDriftsWithTheWind) {
  REQUIRE_CLOSED_LOOP();
  const Log log = fly_apart("wind.toml", "wind");
  const double drift_west = log.mean("vy_mps", 12.0, 17.0);
  const double tilt =
      std::max(log.max_abs("pit_deg", 11.0, 17.0), log.max_abs("rol_deg", 11.0, 17.0));
  const double rms = log.rms_about_mean("rate_x_dps", 11.0, 17.0);
  std::printf(
      "wind 3 m/s to the east, turbulence 1 m/s: drifts %.2f m/s west, tilt up to %.1f deg, rate x "
      "%.1f deg/s RMS, height %.2f .. %.2f m\n",
      drift_west, tilt, rms, log.min("z_m", 11.0, 17.0), log.max_abs("z_m", 11.0, 17.0));
  EXPECT_GT(log.min("z_m", 11.0, 17.0), 0.05) << "in the air";
  // Carried with the wind: nothing holds position. Measured -2.17 m/s against -3: near hover the
  // feet bear too little to hold it against the wind, so it slides downwind on the ground before
  // it lifts, and the angle about y, which no loop holds, has grown to 13 deg by 16 s, tilting it
  // against the drift.
  EXPECT_LT(drift_west, -1.5);
  EXPECT_GT(drift_west, -3.5);
  // Controllable: measured 14 deg at most and 2.5 deg/s RMS (14 and 1.5 in calm air).
  EXPECT_LT(tilt, 25.0);
  EXPECT_LT(rms, 10.0);
}

// With the stick full up the Sih lifts off, slowly, and flies with quiet rate loops: its inertia
// (0.025 kg m^2 on an arm of 0.28 m) is far from the Hummingbird's limit cycle.
TEST(OtherAirframes, TheSihOnFullStickLiftsOffWithQuietRateLoops) {
  REQUIRE_CLOSED_LOOP();
  const Log log = fly_apart("sih.toml", "sih_full", "throttle = 0.6", "throttle = 1.0");
  const double rms = log.rms_about_mean("rate_x_dps", 10.5, 12.0);
  std::printf("sih on full stick: height %.2f m by 12 s, rate x %.2f deg/s RMS\n",
              log.max_abs("z_m", 9.0, 12.0), rms);
  EXPECT_GT(log.max_abs("z_m", 9.0, 12.0), 0.05);
  EXPECT_LT(rms, 10.0);
}

}  // namespace
