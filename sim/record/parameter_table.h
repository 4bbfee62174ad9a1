// The firmware parameters a scenario may set ([firmware]), by name: every field of the robot's
// tuning record (the fields of its quad_params, "pid.rol_agl.k", "ctrl_freq.att_omg", ...), the
// gyroscope's zero-rate offsets ("gyro_offset.x", rad/s) and the IMU heater's gains
// ("heater_pid.k", ...). Plain data: the scenario reader checks names and values with it, and the
// firmware side (firmware_parameters.cpp) maps each name to its record's field.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim::record {

struct ParameterInfo {
  std::string name;
  bool whole = false;  // a uint16_t (the loop frequencies, 1 .. 65535 Hz); else a float
};

const std::vector<ParameterInfo> &firmware_parameter_table();
const ParameterInfo *find_firmware_parameter(const std::string &name);

// A value as the record would hold it, or why it cannot: not finite, beyond a float, not a whole
// number in range.
std::optional<std::string> firmware_value_refusal(const ParameterInfo &p, double v);

}  // namespace sim::record
