// The flight log: one row per log period, its columns (name, unit, meaning, decimals) from one
// table, and the CSV text of the header and of each row. Rows go to the file as they come, so
// memory does not grow with the run's length; the run hash (run_hash.h) is over this text, the
// summary (summary.h) and the report (report.h) read the same rows.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::record {

// One log row. Names follow the firmware: the angle about body x is pit, the angle about body y
// is rol (the pitch stick moves pit). Truth (no prefix) is the world's: position and velocity in
// the world frame (x north, y west, z up, origin at the start point on the ground), attitude as
// the z-y-x Euler angles of the body frame (x forward, y left, z up, the IMU's axes): yaw about
// world z, then rol about body y, then pit about body x, the decomposition the firmware's
// estimator reads out. est_ is what the firmware put on its flight-control queues, cmd_ the
// command it put there; sp_, thrust, out_ and mix are the controller's own record at the row's
// instant. log_column_info() gives each column's unit and meaning.
struct LogRow {
  double t_s = 0;
  double x_m = 0, y_m = 0, z_m = 0;
  double vx_mps = 0, vy_mps = 0, vz_mps = 0;
  double pit_deg = 0, rol_deg = 0, yaw_deg = 0;
  double rate_x_dps = 0, rate_y_dps = 0, rate_z_dps = 0;
  double est_pit_deg = 0, est_rol_deg = 0, est_yaw_deg = 0;
  double est_gyro_x_dps = 0, est_gyro_y_dps = 0, est_gyro_z_dps = 0;
  double est_accl_x_g = 0, est_accl_y_g = 0, est_accl_z_g = 0;
  double est_alt_m = 0, est_vel_mps = 0;
  double cmd_throttle = 0, cmd_yaw = 0, cmd_pit = 0, cmd_rol = 0;
  bool cmd_online = false, cmd_stop = false, cmd_lockoutput = false;
  int fsm_state = 0;  // 0 waiting for the gesture, 1 spinning up, 2 running
  double sp_pit_agl_deg = 0, sp_rol_agl_deg = 0;
  double sp_pit_omg_dps = 0, sp_rol_omg_dps = 0, sp_yaw_omg_dps = 0;
  double sp_vel_mps = 0;
  double thrust = 0;
  double out_throttle = 0, out_pit = 0, out_rol = 0, out_yaw = 0;
  double mix_unclamped[4] = {0, 0, 0, 0};
  double mix[4] = {0, 0, 0, 0};
  double pilot_throttle = 0, pilot_yaw = 0, pilot_pitch = 0, pilot_roll = 0;
  int switch_c = 0;  // 0 up, 1 mid, 2 down
  double motor_us[4] = {0, 0, 0, 0};
  double motor_cmd[4] = {0, 0, 0, 0};  // ESC command, 0..1 of full speed
  bool armed = false;
  double heater_duty = 0;
  double imu_temp_c = 0;
  bool on_ground = true;
};

struct LogColumn {
  std::string name, unit, meaning;
  int decimals = 0;  // as the log prints it
};
// The columns in order, with units ("1" for a plain fraction or count, "bool" for 0/1) and what
// each holds.
const std::vector<LogColumn> &log_column_info();
// The index of a log column by its name in the header, and a row's value in it (flags 0 or 1).
std::optional<std::size_t> log_column_index(const std::string &name);
double log_value(const LogRow &r, std::size_t column);
const std::vector<std::string> &log_columns();
// A row's values as the log holds them (read back from its text; flags 0 or 1), in the columns'
// order.
std::vector<double> log_values(const LogRow &r);
std::string csv_header();
std::string csv_row(const LogRow &r);
// `v` with `decimals` digits after the point, as "{:.Nf}" prints it, and never "-0".
void put_fixed(fmt::memory_buffer &b, double v, int decimals);

}  // namespace sim::record
