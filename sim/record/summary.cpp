/*
 * Reduces a flight log to a summary, one row at a time. Each row first updates the milestones,
 * then the peak height, and, if it is airborne, the sums behind the error, hold and yaw figures.
 * result() turns those sums into means on a copy, so rows can still be added afterwards. Rows must
 * come in time order, since first times, touchdowns and the hold timer depend on it.
 */
#include "sim/record/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace sim::record {

void SummaryBuilder::event(double t_s, const char *name) {
  if (events_) events_->add(t_s, name);
}

void SummaryBuilder::add(const LogRow &r, double period_s) {
  ++s_.rows;
  bool spinning = false;
  for (double c : r.motor_cmd)
    spinning = spinning || c > 0.0;
  const bool airborne = !r.on_ground && r.z_m > 0.05;
  milestones(r, spinning, airborne);
  // The strict comparison keeps the time the peak was first reached; a run that never rises above
  // 0 reports 0 m at 0 s.
  if (r.z_m > s_.peak_height_m) {
    s_.peak_height_m = r.z_m;
    s_.peak_height_s = r.t_s;
  }
  if (airborne)
    in_the_air(r, spinning, period_s);
  else
    hold_since_.reset();
}

void SummaryBuilder::milestones(const LogRow &r, bool spinning, bool airborne) {
  if (r.armed && !s_.armed_s) {
    s_.armed_s = r.t_s;
    event(r.t_s, "armed");
  }
  if (spinning && !s_.spinning_s) {
    s_.spinning_s = r.t_s;
    event(r.t_s, "motors_spun");
  }
  // In the air from the first row above 5 cm off the ground until the vehicle touches it again;
  // every bounce is a touchdown and a take-off of its own.
  if (!in_air_ && airborne) {
    in_air_ = true;
    if (!s_.took_off_s) s_.took_off_s = r.t_s;
    event(r.t_s, "took_off");
  } else if (in_air_ && r.on_ground) {
    in_air_ = false;
    last_touchdown_ = r.t_s;
    event(r.t_s, "touchdown");
  }
  on_ground_now_ = r.on_ground;
  // Motors stopping counts as locked only if the same row carries a stop or lock command, and only
  // the first time.
  if (was_spinning_ && !spinning && !s_.locked_s && (r.cmd_stop || r.cmd_lockoutput)) {
    s_.locked_s = r.t_s;
    event(r.t_s, "locked");
  }
  // Updated last, because the check above needs the previous row's value.
  was_spinning_ = spinning;
}

void SummaryBuilder::in_the_air(const LogRow &r, bool spinning, double period_s) {
  s_.airborne_s += period_s;
  ++air_rows_;
  alt_err2_ += (r.est_alt_m - r.z_m) * (r.est_alt_m - r.z_m);
  const double ex = r.est_pit_deg - r.pit_deg, ey = r.est_rol_deg - r.rol_deg;
  att_err2_ += ex * ex + ey * ey;
  const double tilt = std::hypot(r.pit_deg, r.rol_deg);
  if (tilt > s_.max_tilt_deg) s_.max_tilt_deg = tilt;
  if (r.pilot_throttle == 0.0 && spinning) {
    if (!hold_since_) hold_since_ = r.t_s;
    // The first second lets the height settle: with the stick at 0 from 12.0 s, heights count from
    // 13.0 s. Moving the stick, stopping the motors or leaving the air restarts the wait.
    if (r.t_s - *hold_since_ >= 1.0) {
      s_.hold_min_m = s_.hold_min_m ? std::min(*s_.hold_min_m, r.z_m) : r.z_m;
      s_.hold_max_m = s_.hold_max_m ? std::max(*s_.hold_max_m, r.z_m) : r.z_m;
    }
  } else {
    hold_since_.reset();
  }
  if (std::abs(r.pilot_yaw) > 0.05 && spinning) {
    yaw_sum_ += r.rate_z_dps;
    yaw_stick_sum_ += r.pilot_yaw;
    ++yaw_rows_;
  }
}

FlightSummary SummaryBuilder::result() const {
  FlightSummary s = s_;
  // A run that ends aloft has no landing, even if it touched down earlier.
  if (on_ground_now_ && !in_air_) s.landed_s = last_touchdown_;
  if (air_rows_ > 0) {
    s.height_estimate_rms_m = std::sqrt(alt_err2_ / static_cast<double>(air_rows_));
    // Each row added two squared errors, pitch and roll, hence twice the rows: one row with errors
    // 3 and 4 gives sqrt(25 / 2), about 3.54.
    s.attitude_estimate_rms_deg = std::sqrt(att_err2_ / static_cast<double>(2 * air_rows_));
  }
  if (yaw_rows_ > 0) {
    s.yaw_rate_dps = yaw_sum_ / static_cast<double>(yaw_rows_);
    s.yaw_stick = yaw_stick_sum_ / static_cast<double>(yaw_rows_);
  }
  return s;
}

std::vector<std::string> summary_lines(const FlightSummary &s) {
  auto at = [](const std::optional<double> &t) {
    return t ? fmt::format("at {:.3f} s", *t) : std::string("never");
  };
  std::vector<std::string> l;
  l.push_back(fmt::format("armed:        {}", at(s.armed_s)));
  l.push_back(fmt::format("motors spun:  {}", at(s.spinning_s)));
  l.push_back(fmt::format("took off:     {}", at(s.took_off_s)));
  l.push_back(fmt::format("peak height:  {:.3f} m at {:.3f} s", s.peak_height_m, s.peak_height_s));
  l.push_back(fmt::format("locked:       {}", at(s.locked_s)));
  l.push_back(fmt::format("landed:       {}", at(s.landed_s)));
  l.push_back(fmt::format("in the air:   {:.3f} s", s.airborne_s));
  // The minimum and maximum are set on the same row, so testing one covers both; the yaw rate and
  // stick below are paired likewise.
  if (s.hold_min_m)
    l.push_back(fmt::format("height hold:  {:.3f} .. {:.3f} m (throttle stick at 0)", *s.hold_min_m,
                            *s.hold_max_m));
  if (s.yaw_rate_dps)
    l.push_back(fmt::format("yaw:          {:.1f} deg/s body z at mean stick {:+.2f}",
                            *s.yaw_rate_dps, *s.yaw_stick));
  if (s.height_estimate_rms_m)
    l.push_back(fmt::format("height estimate error:   {:.3f} m RMS (est_alt_m against z_m)",
                            *s.height_estimate_rms_m));
  if (s.attitude_estimate_rms_deg)
    l.push_back(
        fmt::format("attitude estimate error: {:.2f} deg RMS (pit and rol, about body x and y)",
                    *s.attitude_estimate_rms_deg));
  l.push_back(fmt::format("max tilt in the air:     {:.2f} deg", s.max_tilt_deg));
  return l;
}

}  // namespace sim::record
