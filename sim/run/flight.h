// A flight: the real firmware on the simulated board in the physics world, driven by a scenario,
// recorded as a CSV log, a summary, a run hash and an HTML report, with the kernel trace and the
// pin waveforms on request, all on the one virtual clock.
//
//   sim::run::FlightOptions o;
//   o.scenario = sim::run::default_scenario();
//   std::vector<std::string> bad = sim::run::check_outputs(o.scenario);   // before anything runs
//   sim::run::FlightResult r = sim::run::run_flight(o);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/mcu/core.h"
#include "sim/run/scenario_rules.h"
#include "sim/run/terms.h"

namespace sim::run {

// Where the pilot's hands come from when they are not the scenario's timeline (a live pilot). The
// run asks at every instant it stops at, before the machine runs on, in this order: the link
// events the source causes now (applied after the scenario's own of the same instant), then the
// hands. The firmware sees exactly what these calls return, at exactly those instants.
class PilotSource {
 public:
  virtual ~PilotSource() = default;
  virtual void link_events(std::uint64_t now_ns, std::vector<LinkEvent> &out) = 0;
  virtual PilotState pilot(std::uint64_t now_ns) = 0;
};

struct FlightOptions {
  Scenario scenario;
  // Null: the scenario's pilot timeline.
  PilotSource *pilot_source = nullptr;
  // Called at every instant the run stops at, after that instant's log row (null when none was
  // due); it may wait (pacing to the wall clock). Returning false ends the run there, just as a
  // run whose duration ends at that instant would end.
  std::function<bool(std::uint64_t now_ns, const LogRow *row)> at_instant;
  // Called about once per virtual second with the time reached and the end time.
  std::function<void(std::uint64_t now_ns, std::uint64_t end_ns)> progress;
  // Called with each log row as it is made, at its instant (the run stands still meanwhile).
  std::function<void(const LogRow &)> on_row;
  // The kernel trace held in memory is bounded to this many events (about 100 bytes each).
  std::size_t trace_limit = 2'000'000;
};

struct FlightResult {
  Ending ending = Ending::kRunning;
  std::string detail;
  std::uint64_t virtual_ns = 0;
  double wall_s = 0, physics_s = 0;  // host time in all, and of it in the world's steps
  FlightSummary summary;
  RunEvents events;
  std::vector<ExpectationResult> expectations;
  Diagnostics diagnostics;
  std::vector<std::string> diagnostic_texts;  // "misuse: ..." as kept
  std::vector<FirmwareSetting> parameters;    // every firmware parameter as the run held it
  std::string hash;                           // run hash (hex)
  std::vector<std::string> notes;        // what the run could not do (models missing, trace cut)
  std::vector<std::string> written;      // "flight log: flight.csv", ...
  std::vector<std::string> errors;       // outputs that failed
  std::vector<std::string> board_lines;  // at the end: the heap, PWM outputs, LEDs, buzzer
  bool ok() const { return ending == Ending::kRanToEnd && errors.empty(); }
  bool expectations_hold() const { return all_pass(expectations); }
};

// Every output path of the scenario that cannot be written, with the reason; empty when all can.
std::vector<std::string> check_outputs(const Scenario &scenario);

FlightResult run_flight(const FlightOptions &options);

}  // namespace sim::run
