/*
 * Turns dotted parameter names into places in the firmware's records, for writing before a run and
 * for reading back after it. Names of the tuning record resolve to a pointer into the global
 * robot_config; gyro offsets and heater gains go through a separate set of attitude records. Both
 * directions share the same lookup functions, so a name is read from where it was written. Since
 * robot_config outlives a run, each write starts again from the compiled-in copy.
 */
#include "sim/run/firmware_parameters.h"

#include <fmt/core.h>

#include <stdexcept>

#include "module/config.h"
#include "sim/firmware_host/records.h"
#include "sim/run/terms.h"

namespace sim::run {

namespace {

// The tuning record as compiled in, taken before any run changes it (the first run of a process
// comes before any set_firmware_parameters call).
const Config_RobotParam_t &built_in_robot_config() {
  // Copied once, on the first call, which is why set_firmware_parameters calls this before it
  // writes anything.
  static const Config_RobotParam_t c = robot_config;
  return c;
}

// A field of the tuning record by its name: a float, or one of the uint16_t loop frequencies.
struct Field {
  // At most one of the two is set; both null means that the name matched no field.
  float *f = nullptr;
  uint16_t *u = nullptr;
};

// The pointer leads into the caller's record, so a write through it changes the firmware's own
// value.
KPID_Params_t *pid_block(Quad_PIDParams_t &p, const std::string &b) {
  if (b == "pit_agl") return &p.pit_agl;
  if (b == "rol_agl") return &p.rol_agl;
  if (b == "yaw_agl") return &p.yaw_agl;
  if (b == "pit_omg") return &p.pit_omg;
  if (b == "rol_omg") return &p.rol_omg;
  if (b == "yaw_omg") return &p.yaw_omg;
  if (b == "alt_pos") return &p.alt_pos;
  if (b == "alt_vel") return &p.alt_vel;
  return nullptr;
}

float *pid_field(KPID_Params_t &p, const std::string &f) {
  if (f == "k") return &p.k;
  if (f == "p") return &p.p;
  if (f == "i") return &p.i;
  if (f == "d") return &p.d;
  if (f == "i_limit") return &p.i_limit;
  if (f == "out_limit") return &p.out_limit;
  if (f == "d_cutoff_freq") return &p.d_cutoff_freq;
  if (f == "range") return &p.range;
  return nullptr;
}

// The position in this list is the index into heater_pid, so the order must match that array.
const char *const kPidFields[] = {"k",    "p", "i", "d", "i_limit", "out_limit", "d_cutoff_freq",
                                  "range"};

Field robot_field(Quad_Params_t &q, const std::string &name) {
  const auto dot = name.find('.');
  // Without a dot, head is the whole name. The tail needs its own case, because npos + 1 wraps to
  // 0 and would return the whole name again.
  const std::string head = name.substr(0, dot),
                    tail = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (name == "baseThrottle") return {&q.baseThrottle, nullptr};
  if (head == "ctrl_freq") {
    if (tail == "pos_alt") return {nullptr, &q.ctrl_freq.pos_alt};
    if (tail == "pos_vel") return {nullptr, &q.ctrl_freq.pos_vel};
    if (tail == "att_agl") return {nullptr, &q.ctrl_freq.att_agl};
    if (tail == "att_omg") return {nullptr, &q.ctrl_freq.att_omg};
  }
  if (head == "pid") {
    // "pid.rol_omg.i_limit" leaves the tail "rol_omg.i_limit", which splits into the block
    // "rol_omg" and the field "i_limit". With no second dot there is no field, and the name falls
    // through to the empty result.
    const auto d2 = tail.find('.');
    if (KPID_Params_t *b = pid_block(q.pid, tail.substr(0, d2)); b && d2 != std::string::npos)
      return {pid_field(*b, tail.substr(d2 + 1)), nullptr};
  }
  if (head == "expect_status_limit") {
    if (tail == "yaw_omg") return {&q.expect_status_limit.yaw_omg, nullptr};
    if (tail == "rol_agl") return {&q.expect_status_limit.rol_agl, nullptr};
    if (tail == "pit_agl") return {&q.expect_status_limit.pit_agl, nullptr};
  }
  if (head == "motor_limit") {
    if (tail == "min_output") return {&q.motor_limit.min_output, nullptr};
    if (tail == "max_output") return {&q.motor_limit.max_output, nullptr};
  }
  return {};
}

// "gyro_offset.y" -> 1, "heater_pid.i_limit" -> 4; -1 for a name of the tuning record.
int attitude_index(const std::string &name, const char *prefix) {
  // The dot is part of the prefix, so a longer name that merely begins the same way does not
  // match.
  const std::string p = std::string(prefix) + ".";
  if (name.compare(0, p.size(), p) != 0) return -1;
  const std::string f = name.substr(p.size());
  if (p == "gyro_offset.") return f == "x" ? 0 : f == "y" ? 1 : f == "z" ? 2 : -1;
  for (int i = 0; i < 8; ++i)
    if (f == kPidFields[i]) return i;
  return -1;
}

}  // namespace

void set_firmware_parameters(const std::vector<FirmwareSetting> &settings) {
  // Settings of an earlier run in this process are undone first; otherwise they would carry over.
  robot_config = built_in_robot_config();
  firmware_host::AttitudeRecords att;
  for (const FirmwareSetting &s : settings) {
    // The reader checked name and value against the table; this holds the two lists together.
    const ParameterInfo *info = find_firmware_parameter(s.name);
    if (!info || firmware_value_refusal(*info, s.value))
      throw std::logic_error(
          fmt::format("firmware parameter {} = {} was not checked", s.name, s.value));
    if (const int g = attitude_index(s.name, "gyro_offset"); g >= 0) {
      att.gyro_offset[g] = static_cast<float>(s.value);
      continue;
    }
    if (const int h = attitude_index(s.name, "heater_pid"); h >= 0) {
      att.heater_pid[h] = static_cast<float>(s.value);
      continue;
    }
    // The result points into the live robot_config, so the assignment below is the whole change.
    const Field f = robot_field(robot_config.quad_params, s.name);
    if (f.f)
      *f.f = static_cast<float>(s.value);
    else if (f.u)
      *f.u = static_cast<uint16_t>(s.value);
    else
      throw std::logic_error("firmware parameter " + s.name + " has no field");
  }
  // Handed over even when no setting touched it, so values left by an earlier run are replaced
  // too.
  firmware_host::set_attitude_records(att);
}

std::vector<FirmwareSetting> firmware_parameters_in_force() {
  const firmware_host::AttitudeRecords att = firmware_host::attitude_records_in_force();
  std::vector<FirmwareSetting> out;
  for (const ParameterInfo &p : firmware_parameter_table()) {
    std::optional<double> v;
    if (const int g = attitude_index(p.name, "gyro_offset"); g >= 0) {
      if (att.gyro_offset[g]) v = *att.gyro_offset[g];
    } else if (const int h = attitude_index(p.name, "heater_pid"); h >= 0) {
      if (att.heater_pid[h]) v = *att.heater_pid[h];
    } else {
      const Field f = robot_field(robot_config.quad_params, p.name);
      // The value comes back in the firmware's precision: a setting of 0.1 stored as a float reads
      // about 0.1000000015.
      if (f.f) v = *f.f;
      if (f.u) v = *f.u;
    }
    // The attitude thread's records are read when it starts (3 s after power-on): a shorter run,
    // or one without the thread, never held them.
    if (v) out.push_back({p.name, *v});
  }
  return out;
}

}  // namespace sim::run
