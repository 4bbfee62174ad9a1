// One command-line setting ("run.seed=7", "firmware.pid.rol_agl.k=1", "pilot[2].throttle=0.5")
// put into a scenario's parsed tables; ScenarioError when it names no place a value could go.
#pragma once

#include <toml++/toml.h>

#include <string>

namespace sim::record {

void apply_setting(toml::table &root, const std::string &setting);

}  // namespace sim::record
