// Scenarios as the machine reads them: the record's reader (sim/record/scenario.h) given the chips
// a fault may name and the faults each one's model acts on (the chip registry's, sim/machine/
// chips.h), and the airframe check of the world the scenario flies in.
#pragma once

#include <string>
#include <vector>

#include "sim/run/terms.h"

namespace sim::run {

// The rules for a machine with these chips; scenario_rules(): the registry's.
ScenarioRules scenario_rules(const std::vector<ChipEntry> &chips);
const ScenarioRules &scenario_rules();

Scenario parse_scenario(const std::string &toml_text, const std::string &source_name,
                        const std::vector<std::string> &settings = {});
Scenario load_scenario(const std::string &path, const std::vector<std::string> &settings = {});
Scenario default_scenario(const std::vector<std::string> &settings = {});

}  // namespace sim::run
