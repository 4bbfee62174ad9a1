// A run's results for machines: the JSON summary (docs/summary.schema.json describes it) and
// JUnit XML with one test case per expectation, which CI systems read as they are.
#pragma once

#include <string>

#include "sim/run/flight.h"

namespace sim::run {

// What built this program: version control state, compiler and build type.
struct BuildIdentity {
  std::string commit, describe, compiler, build_type;
  bool dirty = false;
};
const BuildIdentity &build_identity();
// The same in one line, as the report and the log's metadata name it: "describe, compiler type"
// ("-dirty" in the describe with uncommitted changes). The run hash does not depend on it.
std::string build_line();

std::string summary_json(const Scenario &sc, const FlightResult &r);
std::string junit_xml(const Scenario &sc, const FlightResult &r);

}  // namespace sim::run
