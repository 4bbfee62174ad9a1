// A flight's summary: what happened when (armed, took off, landed, ...) and its figures of merit,
// built row by row from the flight log, so a long run keeps no copy of its rows for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/record/log.h"
#include "sim/record/run_events.h"

namespace sim::record {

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
  // The run's events as the row shows them: armed, motors spun, off and on the ground, locked.
  void milestones(const LogRow &r, bool spinning, bool airborne);
  // What a row in the air adds: time aloft, estimation errors, tilt, the height held, yaw rate.
  void in_the_air(const LogRow &r, bool spinning, double period_s);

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

}  // namespace sim::record
