// orvane-sim: flies the built-in default scenario or a scenario file (the real firmware on the
// simulated board in the physics world) and prints its summary and where the log and the report
// are; --boot-only prints the boot timeline instead.
// Everything the run is told is checked before it starts: a bad file, a bad value or an output
// that cannot be written ends it with a message and exit status 2; a run that fails (the firmware
// faults, the simulator fails, an output cannot be finished) exits with 1. --check stops after
// those checks, before anything runs.
#include <fmt/core.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "sim/mcu/busy_wait.h"
#include "sim/run/firmware_boot.h"
#include "sim/run/flight.h"
#include "sim/run/live/joystick.h"
#include "sim/run/live/live.h"
#include "sim/run/live/recording.h"
#include "sim/run/scenario_rules.h"
#include "sim/run/terms.h"

namespace {

constexpr int kBadInput = 2;

// Prints the reason on stderr and returns the status, so that a check can end with a single return
// statement. In the functions that return an optional, the value makes it engaged, which main
// takes as the end of the program.
int refuse(const std::string &what) {
  fmt::print(stderr, "orvane-sim: {}\n", what);
  return kBadInput;
}

int run_boot(std::uint64_t duration_ns, const std::string &trace, const std::string &vcd) {
  sim::run::BootOptions o;
  o.duration_ns = duration_ns;
  o.trace_path = trace;
  o.vcd_path = vcd;
  // The steady clock cannot be set back while the firmware runs, so the measured wall time cannot
  // come out negative.
  const auto t0 = std::chrono::steady_clock::now();
  const sim::run::BootReport r = sim::run::run_firmware_boot(o);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double virt = static_cast<double>(r.virtual_ns) / 1e9;

  fmt::print("Orvane simulator: firmware boot on the simulated board\n");
  for (const std::string &l : r.lines)
    fmt::print("{}\n", l);
  // 10 virtual s in 0.5 s of wall time gives 20x; a wall time of zero gives 0x instead of a
  // division by zero.
  fmt::print("wall time {:.3f} s for {:.3f} virtual s, real-time factor {:.0f}x\n", wall, virt,
             wall > 0 ? virt / wall : 0.0);
  for (const std::string &e : r.errors)
    fmt::print(stderr, "orvane-sim: {}\n", e);
  // One error of whatever kind withholds both file lines, so a path printed here means that the
  // boot reported no errors.
  if (!trace.empty() && r.errors.empty()) fmt::print("trace: {}\n", trace);
  if (!vcd.empty() && r.errors.empty()) fmt::print("pin waveforms: {}\n", vcd);
  return r.ending == sim::Ending::kRanToEnd && r.errors.empty() ? 0 : 1;
}

// What the command line says, parsed.
struct Cli {
  std::string scenario_path;
  // An optional tells an option that was not given from one given with an empty or zero value:
  // --log "" must override the scenario's path, while no --log must leave it alone.
  std::optional<double> duration_s;
  std::optional<std::string> seed;
  std::optional<std::string> log, report, trace, vcd, summary, junit;
  std::vector<std::string> settings;
  bool boot_only = false, print_default = false, quiet = false, step_waits = false;
  bool verbose = false, check = false, live = false;
  // The two joystick options are parsed straight into lo. The other live options go through the
  // optionals below, and check_options copies only those given, so lo keeps its own defaults for
  // the rest.
  sim::run::live::LiveOptions lo;
  std::optional<double> pace;
  std::optional<std::string> bind, record, calibrate;
  std::optional<int> port;
  // Checked from the above.
  std::uint64_t duration_ns = 10'000'000'000ull;
  std::optional<std::uint64_t> seed_value;
};

// CLI11 keeps references to the fields of c and writes them during the parse, so c must stay at
// the same address from here until main has parsed the command line.
void add_flight_options(CLI::App &app, Cli &c) {
  app.add_option("scenario", c.scenario_path, "scenario file (TOML); none: the built-in default");
  app.add_option("--set", c.settings,
                 "KEY=VALUE: set a scenario key, checked as the file is (run.seed=7, "
                 "firmware.pid.rol_agl.k=1, pilot[2].throttle=0.5); repeatable");
  app.add_option("--duration", c.duration_s, "virtual seconds to run (overrides the scenario)");
  app.add_option("--seed", c.seed, "seed of every model's noise (overrides the scenario)");
  app.add_option("--log", c.log, "CSV flight log (overrides the scenario; \"\" for none)");
  app.add_option("--report", c.report, "HTML report (overrides the scenario; \"\" for none)");
  app.add_option("--trace", c.trace, "kernel trace (Chrome/Perfetto JSON)");
  app.add_option("--vcd", c.vcd, "pin waveforms of the PWM outputs (VCD)");
  app.add_option("--summary", c.summary, "the run's results as JSON (docs/summary.schema.json)");
  app.add_option("--junit", c.junit, "JUnit XML, one test case per expectation");
  app.add_flag("--verbose", c.verbose,
               "also print the PWM outputs', LEDs' and buzzer's final states");
  app.add_flag("--boot-only", c.boot_only, "print the firmware's boot timeline instead of flying");
  app.add_flag("--print-default", c.print_default, "print the built-in default scenario and exit");
  app.add_flag("--quiet", c.quiet, "no progress line");
  app.add_flag("--step-busy-waits", c.step_waits,
               "run the microsecond busy-wait's loop reading by reading instead of in closed form");
}

void add_live_options(CLI::App &app, Cli &c) {
  app.add_flag("--live", c.live, "fly it live: paced, the sticks from the page or a joystick");
  app.add_option("--pace", c.pace, "live: virtual seconds per wall second (default 1)");
  app.add_option("--bind", c.bind, "live: the page's address (default 127.0.0.1: this host only)");
  app.add_option("--port", c.port, "live: the page's port (default 8080; 0: any free one)");
  app.add_option("--record", c.record, "live: the recorded scenario (default live-flight.toml)");
  app.add_option("--joystick", c.lo.joystick, "live: this host joystick flies (SDL device index)");
  app.add_option("--joystick-calibration", c.lo.joystick_calibration,
                 "live: the joystick's calibration file (default joystick.toml)");
  app.add_option("--calibrate-joystick", c.calibrate,
                 "calibrate the joystick (--joystick N, default 0) into this file and exit");
  app.add_flag("--check", c.check,
               "check the scenario and its outputs as a run would, then exit without flying "
               "(0: it would run, 2: refused)");
}

// The options' own checks, before any scenario is read; an exit status when the program ends here.
std::optional<int> check_options(Cli &c) {
  if (c.step_waits) sim::set_busy_wait_mode(sim::BusyWaitMode::kStep);
  // Calibration ends here, ahead of the --live test below: it takes --joystick N without --live,
  // which that test would refuse. Without --joystick, device 0 is calibrated.
  if (c.calibrate)
    return sim::run::live::calibrate_joystick(c.lo.joystick.value_or(0), *c.calibrate);
  if (!c.live && (c.pace || c.bind || c.port || c.record || c.lo.joystick))
    return refuse("--pace, --bind, --port, --record and --joystick belong to --live");
  if (c.live && c.boot_only) return refuse("--live flies; not with --boot-only");
  if (c.pace) c.lo.pace = *c.pace;
  if (c.bind) c.lo.bind = *c.bind;
  if (c.port) {
    // Must come before the cast to 16 bits: 65536 would turn into 0, which asks for any free port,
    // and 70000 into 4464. Port 0 itself is allowed.
    if (*c.port < 0 || *c.port > 65535)
      return refuse(fmt::format("--port {}: not a port", *c.port));
    c.lo.port = static_cast<std::uint16_t>(*c.port);
  }
  if (c.record) c.lo.record = *c.record;
  if (c.print_default) {
    fmt::print("{}", sim::run::kDefaultScenarioToml);
    return 0;
  }
  try {
    // The zero test looks at the converted value, so a positive duration that comes out as 0 ns is
    // refused as well. Without the option duration_ns keeps its default of 10 s.
    if (c.duration_s) c.duration_ns = sim::run::seconds_to_ns(*c.duration_s, "--duration");
    if (c.duration_s && c.duration_ns == 0) return refuse("--duration: must be above 0");
    if (c.seed) c.seed_value = sim::run::parse_seed(*c.seed, "--seed");
  } catch (const sim::run::ScenarioError &e) {
    return refuse(e.what());
  }
  return std::nullopt;
}

// Needs check_options to have run, since that turns --duration into duration_ns. A scenario file
// and --check are refused rather than ignored, so nobody takes a boot for a flight or for a check.
int run_boot_only(const Cli &c) {
  if (!c.scenario_path.empty()) return refuse("a scenario file is for flights, not --boot-only");
  if (c.check) return refuse("--check is for a flight's scenario, not --boot-only");
  // An option left out is passed as an empty path, the form run_boot takes too. Only the first
  // complaint is printed, whereas flight_scenario prints them all.
  const std::vector<std::string> bad = sim::run::check_output_set(
      {{"kernel trace", c.trace.value_or("")}, {"pin waveforms", c.vcd.value_or("")}});
  if (!bad.empty()) return refuse(bad.front());
  return run_boot(c.duration_ns, c.trace.value_or(""), c.vcd.value_or(""));
}

// The scenario as the command line has it: read, its keys overridden, its outputs checked; an exit
// status when the program ends here.
std::optional<int> flight_scenario(const Cli &c, sim::run::Scenario &sc) {
  try {
    // The --set values go in while the scenario is read; the dedicated options are applied
    // afterwards and so win: --set run.seed=7 together with --seed 9 flies with seed 9.
    sc = c.scenario_path.empty() ? sim::run::default_scenario(c.settings)
                                 : sim::run::load_scenario(c.scenario_path, c.settings);
  } catch (const sim::run::ScenarioError &e) {
    return refuse(e.what());
  }
  if (c.duration_s) sc.duration_ns = c.duration_ns;
  if (c.live && !c.duration_s && c.scenario_path.empty())
    sc.duration_ns = sim::run::seconds_to_ns(sim::run::live::kDefaultLiveDurationS, "--duration");
  if (c.seed_value) sc.seed = *c.seed_value;
  // Each pair ties an option to the scenario field it replaces. The second member is a reference,
  // so assigning to path below writes into sc although the pairs are const. A given empty string
  // is assigned too and clears the scenario's path.
  const std::pair<const std::optional<std::string> &, std::string &> outputs[] = {
      {c.log, sc.outputs.log}, {c.report, sc.outputs.report},   {c.trace, sc.outputs.trace},
      {c.vcd, sc.outputs.vcd}, {c.summary, sc.outputs.summary}, {c.junit, sc.outputs.junit}};
  for (const auto &[given, path] : outputs)
    if (given) path = *given;
  // Needs the final duration, so it follows the overrides. The comparison is strict: in a 10 s run
  // a step at 10 s is not counted, one at 10.5 s is. Live flights count none, and a late step
  // brings a note, not a refusal.
  const auto late =
      c.live ? 0 : std::count_if(sc.pilot.begin(), sc.pilot.end(), [&sc](const auto &e) {
        return e.at_ns > sc.duration_ns;
      });
  if (late > 0)
    fmt::print(stderr, "orvane-sim: note: {} pilot step(s) come after the end of the run\n", late);
  // Must follow the overrides, so that the paths tested are those the run will write. All
  // complaints are printed before the refusal, so several bad paths show up in one go.
  const std::vector<std::string> bad = sim::run::check_outputs(sc);
  for (const std::string &b : bad)
    fmt::print(stderr, "orvane-sim: cannot write output: {}\n", b);
  if (!bad.empty()) return kBadInput;
  // Tools that write scenarios (the sweep) ask here whether one would run, so that the rules of
  // what a scenario may hold live in one place.
  if (c.check) return 0;
  return std::nullopt;
}

// What a pilot reads first: how it ended, what the vehicle did, whether it passed, the files.
void print_result(const sim::run::FlightResult &r, bool verbose) {
  const double virt = static_cast<double>(r.virtual_ns) / 1e9;
  fmt::print("run ended: {}{} at {:.3f} s\n", sim::ending_name(r.ending),
             r.detail.empty() ? "" : " (" + r.detail + ")", virt);
  fmt::print("summary:\n");
  for (const std::string &l : sim::run::summary_lines(r.summary))
    fmt::print("  {}\n", l);
  fmt::print("  diagnostics: {} not modelled, {} misuse\n", r.diagnostics.not_modelled,
             r.diagnostics.misuse);
  for (const std::string &d : r.diagnostic_texts)
    fmt::print("    {}\n", d);
  if (!r.expectations.empty()) {
    fmt::print("expectations:\n");
    for (const std::string &l : sim::run::expectation_lines(r.expectations))
      fmt::print("  {}\n", l);
  }
  for (const std::string &n : r.notes)
    fmt::print("note: {}\n", n);
  if (verbose) {
    fmt::print("board at the end:\n");
    for (const std::string &l : r.board_lines)
      fmt::print("{}\n", l);
  }
  fmt::print("run hash: {}\n", r.hash);
  // These figures belong to kCheck; --step-busy-waits sets kStep, so that option does not bring
  // them up.
  if (sim::busy_wait_mode() == sim::BusyWaitMode::kCheck) {
    const sim::BusyWaitCheck &c = sim::busy_wait_check();
    fmt::print("busy-wait check: {} waits, {} stretches of {} readings worked out, {} differ\n",
               c.waits, c.jumps, c.readings, c.differences);
  }
  for (const std::string &w : r.written)
    fmt::print("{}\n", w);
  // Errors go to stderr while the rest of the result goes to stdout, so they stay apart from it
  // when stdout is redirected.
  for (const std::string &e : r.errors)
    fmt::print(stderr, "orvane-sim: {}\n", e);
  if (!r.expectations_hold()) {
    std::size_t failed = 0;
    for (const auto &e : r.expectations)
      failed += e.pass ? 0 : 1;
    fmt::print("FAILED: {} of {} expectation(s) did not hold\n", failed, r.expectations.size());
  }
  // Both ratios are guarded against a wall time of zero. With 0.5 s of wall time, 10 virtual s and
  // a physics_s of 0.2, the line shows 20x and 40.0%.
  fmt::print(
      "wall time {:.3f} s for {:.3f} virtual s, real-time factor {:.0f}x "
      "(physics {:.1f}% of the host time)\n",
      r.wall_s, virt, r.wall_s > 0 ? virt / r.wall_s : 0.0,
      r.wall_s > 0 ? 100.0 * r.physics_s / r.wall_s : 0.0);
}

// Flies the scenario in o and returns the exit status. The order matters: the progress callback
// and the live session are set up before run_flight gets o, and the session's finish needs the
// flight's result.
int fly(Cli &c, sim::run::FlightOptions &o) {
  const sim::run::Scenario &sc = o.scenario;
  const bool tty = isatty(STDOUT_FILENO) != 0 && !c.quiet;
  const double end_s = static_cast<double>(sc.duration_ns) / 1e9;
  // The callback captures end_s by value because o belongs to main and outlives this function's
  // locals. The carriage return makes each update overwrite the last: at 2.5 s of a 10 s run it
  // shows 25%.
  if (tty)
    o.progress = [end_s](std::uint64_t now, std::uint64_t) {
      const double t = static_cast<double>(now) / 1e9;
      fmt::print(stderr, "\r  flying: {:7.1f} of {:.1f} virtual s ({:3.0f}%)", t, end_s,
                 100.0 * t / end_s);
      std::fflush(stderr);
    };
  fmt::print("Orvane simulator: flight \"{}\" ({}), {:.1f} virtual s, seed {}\n", sc.name,
             sc.source, end_s, sc.seed);
  std::optional<sim::run::live::Session> live_run;
  if (c.live) {
    c.lo.scenario_source = sc.source;
    try {
      // The session gets the scenario's text besides the parsed form in o. A runtime_error at this
      // point comes before anything has flown, so it counts as bad input and gives status 2.
      c.lo.scenario_text = c.scenario_path.empty()
                               ? sim::run::kDefaultScenarioToml
                               : sim::run::live::read_scenario_text(c.scenario_path);
      live_run.emplace(c.lo, o);
    } catch (const std::runtime_error &e) {
      return refuse(e.what());
    }
  }
  sim::run::FlightResult r;
  // An exception from the flight gives status 1 and skips both finish and print_result, as there
  // is no result to hand them. The newline keeps the message off the progress line.
  try {
    r = sim::run::run_flight(o);
  } catch (const std::exception &e) {
    if (tty) fmt::print(stderr, "\n");
    fmt::print(stderr, "orvane-sim: {}\n", e.what());
    return 1;
  }
  const std::vector<std::string> live_lines =
      live_run ? live_run->finish(r) : std::vector<std::string>{};
  // An empty string padded to 60 columns blanks the progress line, which takes 42 characters in a
  // 10 s run; the second carriage return puts the cursor back at the start.
  if (tty) fmt::print(stderr, "\r{:60}\r", "");
  print_result(r, c.verbose);
  for (const std::string &l : live_lines)
    fmt::print("{}\n", l);
  // Status 0 needs all three: the flight is ok, the live session, if there was one, is ok, and the
  // expectations held.
  return r.ok() && (!live_run || live_run->ok()) && r.expectations_hold() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Orvane simulator: flies the firmware on the simulated board"};
  app.footer(
      "Scenario files, every key with its type, unit, range and default, the expectations and the "
      "firmware parameters: docs/scenario.md. Exit status: 0 the run reached its end and every "
      "expectation held, 1 it failed or an expectation did not hold, 2 bad input (nothing ran).");
  Cli c;
  add_flight_options(app, c);
  add_live_options(app, c);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help is one of these too, and ends well.
    if (e.get_exit_code() == 0) return app.exit(e);
    // CLI11's own exit codes are replaced by 2, so a mistyped option looks like any other bad
    // input to a calling script.
    return refuse(fmt::format("{} (see --help)", e.what()));
  }
  // Comes first because both paths after it use what it derives: duration_ns for either,
  // seed_value for a flight, and the busy-wait mode.
  if (const std::optional<int> status = check_options(c)) return *status;
  if (c.boot_only) return run_boot_only(c);
  sim::run::FlightOptions o;
  if (const std::optional<int> status = flight_scenario(c, o.scenario)) return *status;
  return fly(c, o);
}
