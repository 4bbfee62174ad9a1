// Scenarios as this machine reads them: the record's reader (sim/record/scenario.h) given the
// chips a fault may name, the faults each chip's model acts on, and the airframe check of the
// world the scenario flies in.
#pragma once

#include <string>
#include <vector>

#include "sim/run/record_terms.h"

namespace sim::run {

const ScenarioRules &scenario_rules();

Scenario parse_scenario(const std::string &toml_text, const std::string &source_name,
                        const std::vector<std::string> &settings = {});
Scenario load_scenario(const std::string &path, const std::vector<std::string> &settings = {});
Scenario default_scenario(const std::vector<std::string> &settings = {});

}  // namespace sim::run
