/*
 * Builds the rules the scenario reader checks against from the chip registry, the fault names and
 * a trial call of world_config, and passes text, file and built-in default through them.
 */
#include "sim/run/scenario_rules.h"

#include "sim/devices/kit/faults.h"
#include "sim/run/scenario_world.h"

namespace sim::run {

ScenarioRules scenario_rules(const std::vector<ChipEntry> &chips) {
  ScenarioRules r;
  for (const ChipEntry &c : chips)
    if (c.config_faults) r.chips.push_back({c.name, c.faults});
  // Casting each index back needs the Fault enumerators to run from 0 to kCount_ without gaps.
  for (int f = 0; f < static_cast<int>(kit::Fault::kCount_); ++f)
    r.fault_names.emplace_back(kit::fault_name(static_cast<kit::Fault>(f)));
  // Refuses figures no real vehicle has, before anything runs.
  r.check_vehicle = [](const Scenario &sc) { world_config(sc); };
  return r;
}

const ScenarioRules &scenario_rules() {
  // Built at the first call and then kept, so the registry is read here once.
  static const ScenarioRules kRules = scenario_rules(chip_registry());
  return kRules;
}

Scenario parse_scenario(const std::string &toml_text, const std::string &source_name,
                        const std::vector<std::string> &settings) {
  return read_scenario(toml_text, source_name, scenario_rules(), settings);
}

Scenario load_scenario(const std::string &path, const std::vector<std::string> &settings) {
  return read_scenario_file(path, scenario_rules(), settings);
}

Scenario default_scenario(const std::vector<std::string> &settings) {
  return parse_scenario(kDefaultScenarioToml, "<built-in default>", settings);
}

}  // namespace sim::run
