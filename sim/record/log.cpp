/*
 * Turns each LogRow into a line of CSV text and gives out the names, units and meanings that
 * belong to its numbers. The header, the rows and the column lists walk kLogColumns from front to
 * back, so an index means the same column in each of them. A value leaves its row through its
 * entry's function, and put_fixed then appends it to the row's buffer with that entry's decimals.
 * log_value stops after the first of these steps and gives the unrounded number, while log_values
 * goes through csv_row and parses the text again.
 */
#include "sim/record/log.h"

#include <fmt/compile.h>
#include <fmt/core.h>
#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace sim::record {

namespace {

// One column of the log: its name, its value in a row, the decimals it is printed with, its unit
// and what it holds. The header, the rows, the metadata, the report's data and the expectations
// on columns all come from this one table, so a column cannot be named one way and printed from
// another field.
struct ColumnDef {
  const char *name;
  // A plain function pointer, so an entry can hold only code that needs nothing but the row. Flags
  // and whole numbers come back as doubles too, which lets one printing path serve all columns.
  double (*value)(const LogRow &);
  int decimals;  // 0: a whole number or a flag
  const char *unit;
  const char *meaning;
};

// The expression becomes the body of a lambda without captures, which is what lets it convert to
// ColumnDef's function pointer. It has to call the row r. The declared return type turns a bool
// into 0 or 1 and an int into the same whole number.
#define ORVANE_COL(name, expr, decimals, unit, meaning)                           \
  {                                                                               \
    name, [](const LogRow &r) -> double { return expr; }, decimals, unit, meaning \
  }
// An entry's position is its column index and its place in the file. Inserting or moving one
// shifts the indexes after it and changes the text of each row, and so the hash taken over that
// text. A new column needs a field in LogRow and an entry here; the header, the rows and the
// lookups then pick it up.
const ColumnDef kLogColumns[] = {
    ORVANE_COL("t_s", r.t_s, 3, "s", "virtual time since power-on"),
    ORVANE_COL("x_m", r.x_m, 5, "m", "true position, world x (north)"),
    ORVANE_COL("y_m", r.y_m, 5, "m", "true position, world y (west)"),
    ORVANE_COL("z_m", r.z_m, 5, "m", "true position, world z (up) above the start point"),
    ORVANE_COL("vx_mps", r.vx_mps, 5, "m/s", "true velocity, world x"),
    ORVANE_COL("vy_mps", r.vy_mps, 5, "m/s", "true velocity, world y"),
    ORVANE_COL("vz_mps", r.vz_mps, 5, "m/s", "true velocity, world z"),
    ORVANE_COL("pit_deg", r.pit_deg, 4, "deg", "true attitude: pit, the angle about body x"),
    ORVANE_COL("rol_deg", r.rol_deg, 4, "deg", "true attitude: rol, the angle about body y"),
    ORVANE_COL("yaw_deg", r.yaw_deg, 4, "deg", "true attitude: yaw, the heading about world z"),
    ORVANE_COL("rate_x_dps", r.rate_x_dps, 4, "deg/s", "true body rate about body x"),
    ORVANE_COL("rate_y_dps", r.rate_y_dps, 4, "deg/s", "true body rate about body y"),
    ORVANE_COL("rate_z_dps", r.rate_z_dps, 4, "deg/s", "true body rate about body z"),
    ORVANE_COL("est_pit_deg", r.est_pit_deg, 4, "deg",
               "firmware attitude estimate: pit (about body x)"),
    ORVANE_COL("est_rol_deg", r.est_rol_deg, 4, "deg",
               "firmware attitude estimate: rol (about body y)"),
    ORVANE_COL("est_yaw_deg", r.est_yaw_deg, 4, "deg",
               "firmware attitude estimate: yaw (starts at its zero-field heading, not 0)"),
    ORVANE_COL("est_gyro_x_dps", r.est_gyro_x_dps, 4, "deg/s",
               "firmware angular rate, body x (offsets removed)"),
    ORVANE_COL("est_gyro_y_dps", r.est_gyro_y_dps, 4, "deg/s", "firmware angular rate, body y"),
    ORVANE_COL("est_gyro_z_dps", r.est_gyro_z_dps, 4, "deg/s", "firmware angular rate, body z"),
    ORVANE_COL("est_accl_x_g", r.est_accl_x_g, 5, "g", "firmware specific force, body x"),
    ORVANE_COL("est_accl_y_g", r.est_accl_y_g, 5, "g", "firmware specific force, body y"),
    ORVANE_COL("est_accl_z_g", r.est_accl_z_g, 5, "g",
               "firmware specific force, body z (+1 at rest, level)"),
    ORVANE_COL("est_alt_m", r.est_alt_m, 4, "m",
               "firmware height estimate above its start-up point"),
    ORVANE_COL("est_vel_mps", r.est_vel_mps, 4, "m/s", "firmware vertical speed estimate (up)"),
    ORVANE_COL("cmd_throttle", r.cmd_throttle, 5, "1",
               "command record: throttle (the vertical-speed set-point in m/s)"),
    ORVANE_COL("cmd_yaw", r.cmd_yaw, 5, "1",
               "command record: yaw (the yaw-rate set-point in rad/s)"),
    ORVANE_COL("cmd_pit", r.cmd_pit, 5, "1",
               "command record: pit (the pit-angle set-point in rad, before the limit)"),
    ORVANE_COL("cmd_rol", r.cmd_rol, 5, "1",
               "command record: rol (the rol-angle set-point in rad, before the limit)"),
    ORVANE_COL("cmd_online", r.cmd_online, 0, "bool", "command record: receiver online"),
    ORVANE_COL("cmd_stop", r.cmd_stop, 0, "bool",
               "command record: stop (motors off for the rest of the run)"),
    ORVANE_COL("cmd_lockoutput", r.cmd_lockoutput, 0, "bool",
               "command record: lockoutput (zero duty while set)"),
    ORVANE_COL("fsm_state", r.fsm_state, 0, "1",
               "controller state: 0 waiting for the arming gesture, 1 spinning up, 2 running"),
    ORVANE_COL("sp_pit_agl_deg", r.sp_pit_agl_deg, 4, "deg",
               "controller set-point: pit angle (expect_status.pit_agl)"),
    ORVANE_COL("sp_rol_agl_deg", r.sp_rol_agl_deg, 4, "deg",
               "controller set-point: rol angle (expect_status.rol_agl)"),
    ORVANE_COL("sp_pit_omg_dps", r.sp_pit_omg_dps, 4, "deg/s",
               "controller set-point: pit rate (expect_status.pit_omg), against gyro x"),
    ORVANE_COL("sp_rol_omg_dps", r.sp_rol_omg_dps, 4, "deg/s",
               "controller set-point: rol rate (expect_status.rol_omg), against minus gyro y"),
    ORVANE_COL("sp_yaw_omg_dps", r.sp_yaw_omg_dps, 4, "deg/s",
               "controller set-point: yaw rate (expect_status.yaw_omg), against minus gyro z"),
    ORVANE_COL("sp_vel_mps", r.sp_vel_mps, 5, "m/s",
               "controller set-point: vertical speed (expect_status.vel)"),
    ORVANE_COL("thrust", r.thrust, 5, "1",
               "vertical-speed loop output, -1..1 (expect_status.thrust)"),
    ORVANE_COL(
        "out_throttle", r.out_throttle, 5, "1",
        "collective thrust (output.throttle: base throttle plus thrust, as the mixer left it)"),
    ORVANE_COL("out_pit", r.out_pit, 5, "1", "pit torque command (output.pit, rate loop output)"),
    ORVANE_COL("out_rol", r.out_rol, 5, "1", "rol torque command (output.rol, rate loop output)"),
    ORVANE_COL("out_yaw", r.out_yaw, 5, "1", "yaw torque command (output.yaw, rate loop output)"),
    ORVANE_COL("mix1_unclamped", r.mix_unclamped[0], 5, "1",
               "mixer output 1 before the motor limits"),
    ORVANE_COL("mix2_unclamped", r.mix_unclamped[1], 5, "1",
               "mixer output 2 before the motor limits"),
    ORVANE_COL("mix3_unclamped", r.mix_unclamped[2], 5, "1",
               "mixer output 3 before the motor limits"),
    ORVANE_COL("mix4_unclamped", r.mix_unclamped[3], 5, "1",
               "mixer output 4 before the motor limits"),
    ORVANE_COL("mix1", r.mix[0], 5, "1", "mixer output 1 after the motor limits (output.mix[0])"),
    ORVANE_COL("mix2", r.mix[1], 5, "1", "mixer output 2 after the motor limits (output.mix[1])"),
    ORVANE_COL("mix3", r.mix[2], 5, "1", "mixer output 3 after the motor limits (output.mix[2])"),
    ORVANE_COL("mix4", r.mix[3], 5, "1", "mixer output 4 after the motor limits (output.mix[3])"),
    ORVANE_COL("pilot_throttle", r.pilot_throttle, 4, "1",
               "transmitter throttle stick, 0 (bottom) .. 1 (top)"),
    ORVANE_COL("pilot_yaw", r.pilot_yaw, 4, "1", "transmitter yaw stick, -1 .. 1 (right positive)"),
    ORVANE_COL("pilot_pitch", r.pilot_pitch, 4, "1",
               "transmitter pitch stick, -1 .. 1 (it moves pit)"),
    ORVANE_COL("pilot_roll", r.pilot_roll, 4, "1",
               "transmitter roll stick, -1 .. 1 (it moves rol)"),
    ORVANE_COL("switch_c", r.switch_c, 0, "1", "transmitter switch C: 0 up, 1 mid, 2 down"),
    ORVANE_COL("motor1_us", r.motor_us[0], 1, "us", "motor 1 pulse width at its ESC's input"),
    ORVANE_COL("motor2_us", r.motor_us[1], 1, "us", "motor 2 pulse width at its ESC's input"),
    ORVANE_COL("motor3_us", r.motor_us[2], 1, "us", "motor 3 pulse width at its ESC's input"),
    ORVANE_COL("motor4_us", r.motor_us[3], 1, "us", "motor 4 pulse width at its ESC's input"),
    ORVANE_COL("motor1_cmd", r.motor_cmd[0], 5, "1", "motor 1 ESC command, 0 .. 1 of full speed"),
    ORVANE_COL("motor2_cmd", r.motor_cmd[1], 5, "1", "motor 2 ESC command, 0 .. 1 of full speed"),
    ORVANE_COL("motor3_cmd", r.motor_cmd[2], 5, "1", "motor 3 ESC command, 0 .. 1 of full speed"),
    ORVANE_COL("motor4_cmd", r.motor_cmd[3], 5, "1", "motor 4 ESC command, 0 .. 1 of full speed"),
    ORVANE_COL("armed", r.armed, 0, "bool", "the controller's arming flag (never cleared)"),
    ORVANE_COL("heater_duty", r.heater_duty, 4, "1", "IMU heater PWM duty at its pin"),
    ORVANE_COL("imu_temp_c", r.imu_temp_c, 3, "degC", "true IMU temperature"),
    ORVANE_COL("on_ground", r.on_ground, 0, "bool", "the vehicle rests on the ground"),
};
#undef ORVANE_COL
// Derived from the array, so it follows the table when an entry is added or removed.
constexpr std::size_t kLogColumnCount = sizeof(kLogColumns) / sizeof(kLogColumns[0]);

}  // namespace

// Appends to the buffer and keeps what is already there, so a caller can build a whole row or
// array in it. The counts the table uses (0, 1, 3, 4 and 5) have formats compiled in, which spares
// parsing a format string for each value of each row. The value is rounded, not cut: 1.23456 with
// 3 decimals gives 1.235.
void put_fixed(fmt::memory_buffer &b, double v, int decimals) {
  const auto out = fmt::appender(b);
  if (v == 0.0) v = 0.0;  // no "-0.000"
  switch (decimals) {
    case 0:
      fmt::format_to(out, FMT_COMPILE("{:.0f}"), v);
      return;
    case 1:
      fmt::format_to(out, FMT_COMPILE("{:.1f}"), v);
      return;
    case 3:
      fmt::format_to(out, FMT_COMPILE("{:.3f}"), v);
      return;
    case 4:
      fmt::format_to(out, FMT_COMPILE("{:.4f}"), v);
      return;
    case 5:
      fmt::format_to(out, FMT_COMPILE("{:.5f}"), v);
      return;
    default:
      // Other counts, such as 2, take the number of digits as a run-time argument: 3.14159 then
      // gives 3.14.
      fmt::format_to(out, "{:.{}f}", v, decimals);
      return;
  }
}

// Built once, at the first call, and kept until the program ends, so callers may hold on to the
// reference. The language makes this first construction safe when several threads call at once.
const std::vector<LogColumn> &log_column_info() {
  static const std::vector<LogColumn> c = [] {
    std::vector<LogColumn> v;
    // LogColumn takes its members in another order than ColumnDef, with the decimals last, so the
    // entry is copied member by member.
    for (const ColumnDef &d : kLogColumns)
      v.push_back({d.name, d.unit, d.meaning, d.decimals});
    return v;
  }();
  return c;
}

const std::vector<std::string> &log_columns() {
  static const std::vector<std::string> c = [] {
    std::vector<std::string> v;
    for (const ColumnDef &d : kLogColumns)
      v.emplace_back(d.name);
    return v;
  }();
  return c;
}

// Compares whole names, case included, and stops at the first match, so names in the table have to
// be unique for each column to be reachable. For example t_s gives 0 and z_m gives 3; an unknown
// name gives nullopt. The search is linear, so a caller with many rows does better to look the
// index up once and keep it.
std::optional<std::size_t> log_column_index(const std::string &name) {
  for (std::size_t i = 0; i < kLogColumnCount; ++i)
    if (name == kLogColumns[i].name) return i;
  return std::nullopt;
}

double log_value(const LogRow &r, std::size_t column) {
  return kLogColumns[column].value(r);
}

std::vector<double> log_values(const LogRow &r) {
  // Read back from the row's text, so a check on a column sees the value the log holds.
  const std::string row = csv_row(r);
  std::vector<double> v;
  v.reserve(kLogColumnCount);
  // Works on the string's own characters, which end in a null, so strtod cannot run past them.
  // strtod follows the C locale's decimal point while the row is printed with a dot, so the locale
  // has to keep the dot, as the one a program starts with does.
  for (const char *p = row.data(); *p != '\0';) {
    char *end = nullptr;
    v.push_back(std::strtod(p, &end));
    // For a row that starts 0.010,1.50000 the first number ends at the comma at offset 5, and the
    // next one is read from offset 6. After the last number the end is the newline, where the loop
    // leaves, so the vector gets one value for each column and no extra one.
    p = *end == ',' ? end + 1 : end + (*end != '\0');
    if (*end == '\n') break;
  }
  return v;
}

// The comma goes in front of each name except the first, when the string is still empty. This
// gives as many fields as csv_row prints, with no comma before the newline.
std::string csv_header() {
  std::string s;
  for (const std::string &c : log_columns())
    s += (s.empty() ? "" : ",") + c;
  return s + "\n";
}

std::string csv_row(const LogRow &r) {
  // Fixed decimals: the same values always print the same text, and pandas reads every column as
  // a number.
  fmt::memory_buffer b;
  for (const ColumnDef &c : kLogColumns) {
    put_fixed(b, c.value(r), c.decimals);
    b.push_back(',');
  }
  std::string s(b.data(), b.size());
  // Each value was followed by a comma, so the last character is the comma after the final column.
  // Turning it into the newline ends the row without an empty extra field; this relies on the
  // table having at least one column.
  s.back() = '\n';
  return s;
}

}  // namespace sim::record
