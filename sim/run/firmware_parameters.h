// The firmware parameters of a run (parameter_table.h names them): set before power-on in the
// records the firmware reads them from, and read back from there as the run held them.
#pragma once

#include <vector>

#include "sim/run/scenario_rules.h"

namespace sim::run {

// Every parameter to its compiled-in value, then the scenario's on top; call before power-on.
void set_firmware_parameters(const std::vector<FirmwareSetting> &settings);
// Every parameter, in the table's order, as the firmware holds it now.
std::vector<FirmwareSetting> firmware_parameters_in_force();

}  // namespace sim::run
