// A flight's records: the CSV log (one row per log period), the run hash over it, the summary
// (what happened when, and figures of merit) and the report's copy of the rows
// (flight_report.h writes the report). Streams: rows go
// to the file as they come and the report keeps a bounded, evenly thinned copy, so memory does not
// grow with the run's length. Files are written as OutputFile says.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sim/run/output_file.h"
#include "sim/run/run_events.h"

namespace sim::run {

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

// FNV-1a, 64 bits: the run hash is this over the log's text, header included.
class RunHash {
 public:
  void add(const std::string &text);
  std::uint64_t value() const { return h_; }
  std::string hex() const;

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ull;
};

struct FlightSummary {
  // First take-off; landed: the last touchdown, when the vehicle is on the ground at the end.
  std::optional<double> armed_s, spinning_s, took_off_s, locked_s, landed_s;
  double peak_height_m = 0, peak_height_s = 0;
  // Over the time in the air: firmware height estimate against true height, RMS.
  std::optional<double> height_estimate_rms_m;
  // Over the time in the air: firmware attitude (pit, rol) against the true pit and rol, RMS.
  std::optional<double> attitude_estimate_rms_deg;
  double max_tilt_deg = 0;  // in the air
  // Height held with the throttle stick at 0 in the air, from 1 s after the stick got there.
  std::optional<double> hold_min_m, hold_max_m;
  // Mean yaw rate (body z, deg/s) while the yaw stick was off centre in the air, and that stick.
  std::optional<double> yaw_rate_dps, yaw_stick;
  double airborne_s = 0;
  std::uint64_t rows = 0;
};

// The summary over the rows it is given (a whole run, or the rows of a time window); with `events`
// it also records the vehicle's milestones there as they happen.
class SummaryBuilder {
 public:
  explicit SummaryBuilder(RunEvents *events = nullptr) : events_(events) {}
  void add(const LogRow &r, double period_s);
  FlightSummary result() const;

 private:
  void event(double t_s, const char *name);

  RunEvents *events_;
  FlightSummary s_;
  double alt_err2_ = 0, att_err2_ = 0;
  std::uint64_t air_rows_ = 0;
  bool in_air_ = false, was_spinning_ = false, on_ground_now_ = true;
  std::optional<double> last_touchdown_;
  std::optional<double> hold_since_;
  double yaw_sum_ = 0, yaw_stick_sum_ = 0;
  std::uint64_t yaw_rows_ = 0;
};

std::vector<std::string> summary_lines(const FlightSummary &s);

// The report's copy of the rows: at most about `max_rows`, thinned evenly (every 2nd, then every
// 4th, ...) as the run grows.
class ReportSeries {
 public:
  explicit ReportSeries(std::size_t max_rows = kDefaultRows) : max_(max_rows) {}
  // Up to 2 x 16384 rows: a 5-minute flight's log (10 ms rows) whole, a 10-minute one every 2nd.
  static constexpr std::size_t kDefaultRows = 16384;
  void add(const LogRow &r);
  const std::vector<LogRow> &rows() const { return rows_; }
  std::uint64_t every() const { return stride_; }  // one kept of this many logged
  std::uint64_t seen() const { return seen_; }     // rows logged

 private:
  std::size_t max_;
  std::uint64_t stride_ = 1, seen_ = 0;
  std::vector<LogRow> rows_;
};

}  // namespace sim::run
