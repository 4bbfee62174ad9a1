// A live flight written out as a scenario file: the scenario it flew (every table it had, the
// airframe, the faults, the outputs) with the pilot's timeline replaced by the hands the firmware
// was shown, each at the virtual instant it was shown, the link events merged with those the
// live pilot caused, and the duration cut to where the run stopped. Flown without --live, it
// gives the same flight log and run hash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/run/live/input.h"
#include "sim/run/scenario_rules.h"

namespace sim::run::live {

struct Recording {
  // The scenario's own text (the file, or the built-in default's); its tables are kept.
  std::string scenario_text;
  std::string scenario_source;
  Scenario flown;  // as the run flew it, overrides from the command line applied
  std::uint64_t stop_ns = 0;
  std::vector<RecordedHands> hands;
  std::vector<LinkEvent> live_link;  // the events the live pilot caused
};

// The scenario file's text; throws ScenarioError when the flight stopped at 0 (nothing to
// replay) or the scenario text no longer parses.
std::string recorded_scenario(const Recording &r);

// A scenario file's text as it stands (throws ScenarioError when it cannot be read).
std::string read_scenario_text(const std::string &path);

}  // namespace sim::run::live
