/*
 * Builds the list of parameter names a scenario may use and judges whether a value fits the chosen
 * one. A caller finds the entry by name first, then passes it with the value to
 * firmware_value_refusal, which picks its test by the entry's kind.
 */
#include "sim/record/parameter_table.h"

#include <fmt/core.h>

#include <cfloat>
#include <cmath>

namespace sim::record {

const std::vector<ParameterInfo> &firmware_parameter_table() {
  static const std::vector<ParameterInfo> t = [] {
    std::vector<ParameterInfo> v;
    for (const char *f : {"pos_alt", "pos_vel", "att_agl", "att_omg"})
      v.push_back({std::string("ctrl_freq.") + f, true});
    v.push_back({"baseThrottle", false});
    const char *fields[] = {"k", "p", "i", "d", "i_limit", "out_limit", "d_cutoff_freq", "range"};
    for (const char *b :
         {"pit_agl", "rol_agl", "yaw_agl", "pit_omg", "rol_omg", "yaw_omg", "alt_pos", "alt_vel"})
      for (const char *f : fields)
        v.push_back({fmt::format("pid.{}.{}", b, f), false});
    for (const char *f : {"yaw_omg", "rol_agl", "pit_agl"})
      v.push_back({std::string("expect_status_limit.") + f, false});
    for (const char *f : {"min_output", "max_output"})
      v.push_back({std::string("motor_limit.") + f, false});
    for (const char *f : {"x", "y", "z"})
      v.push_back({std::string("gyro_offset.") + f, false});
    for (const char *f : fields)
      v.push_back({std::string("heater_pid.") + f, false});
    return v;
  }();
  return t;
}

// The pointer leads into the static table and stays valid; an unknown name gives null.
const ParameterInfo *find_firmware_parameter(const std::string &name) {
  for (const ParameterInfo &p : firmware_parameter_table())
    if (p.name == name) return &p;
  return nullptr;
}

std::optional<std::string> firmware_value_refusal(const ParameterInfo &p, double v) {
  if (!std::isfinite(v)) return fmt::format("{} is not a finite number", v);
  if (p.whole) {
    // 400 passes; 0, 70000 and 250.5 are refused. NaN never gets here, since the test above has
    // returned.
    if (v != std::floor(v) || v < 1 || v > 65535)
      return fmt::format("{} is not a whole number of Hz in 1 .. 65535", v);
    return std::nullopt;
  }
  // The record holds floats: a larger value would be stored as infinity.
  if (std::abs(v) > static_cast<double>(FLT_MAX))
    return fmt::format("{} is beyond the range of the record's float", v);
  return std::nullopt;
}

}  // namespace sim::record
