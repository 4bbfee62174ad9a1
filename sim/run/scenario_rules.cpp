#include "sim/run/scenario_rules.h"

#include "sim/devices/kit/faults.h"
#include "sim/run/scenario_world.h"

namespace sim::run {

const ScenarioRules &scenario_rules() {
  static const ScenarioRules kRules = [] {
    ScenarioRules r;
    // What each model honours: the IMU's two chips through their SPI slave and data-ready line
    // and their identity register, the barometer through its I2C slave and pins, its identity
    // and its start-up, the receiver at its frames. The magnetometer offers none: the firmware
    // never reads it, so no fault of it could change a flight.
    const std::vector<std::string> imu = {"absent", "silent", "wrong_identity", "data_ready_stuck"};
    r.chips = {
        {"accelerometer", imu},
        {"gyroscope", imu},
        {"barometer",
         {"absent", "wrong_identity", "no_acknowledge", "never_ready", "bus_stuck_low"}},
        {"magnetometer", {}},
        {"receiver", {"absent", "silent", "offline_values", "frame_loss"}},
    };
    for (int f = 0; f < static_cast<int>(kit::Fault::kCount_); ++f)
      r.fault_names.emplace_back(kit::fault_name(static_cast<kit::Fault>(f)));
    // Refuses figures no real vehicle has, before anything runs.
    r.check_vehicle = [](const Scenario &sc) { world_config(sc); };
    return r;
  }();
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
