/*
 * Turns flight rows into text and figures: CSV lines with a fixed column order, a hash over text,
 * a flight summary, and a self-contained HTML report with charts. The column table, csv_row and
 * log_values depend on one another by position, so a value belongs to a column only because both
 * stand at the same place in their sequences. SummaryBuilder and ReportSeries take rows one at a
 * time, in time order, and keep running state. The first yields its totals through result(), the
 * second a thinned copy of the rows that write_report plots. write_report reads the chart library
 * from disk and embeds it, along with the data, in the page it writes.
 */
#include "sim/run/flight_log.h"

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

namespace sim::run {

// ---- CSV

const std::vector<LogColumn> &log_column_info() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The order here must match the order in which csv_row prints. Nothing checks this: a
  // column added in one place and not the other shifts every later value under the wrong name.
  static const std::vector<LogColumn> c = [] {
    std::vector<LogColumn> v = {
        {"t_s", "s", "virtual time since power-on"},
        {"x_m", "m", "true position, world x (north)"},
        {"y_m", "m", "true position, world y (west)"},
        {"z_m", "m", "true position, world z (up) above the start point"},
        {"vx_mps", "m/s", "true velocity, world x"},
        {"vy_mps", "m/s", "true velocity, world y"},
        {"vz_mps", "m/s", "true velocity, world z"},
        {"pit_deg", "deg", "true attitude: pit, the angle about body x"},
        {"rol_deg", "deg", "true attitude: rol, the angle about body y"},
        {"yaw_deg", "deg", "true attitude: yaw, the heading about world z"},
        {"rate_x_dps", "deg/s", "true body rate about body x"},
        {"rate_y_dps", "deg/s", "true body rate about body y"},
        {"rate_z_dps", "deg/s", "true body rate about body z"},
        {"est_pit_deg", "deg", "firmware attitude estimate: pit (about body x)"},
        {"est_rol_deg", "deg", "firmware attitude estimate: rol (about body y)"},
        {"est_yaw_deg", "deg",
         "firmware attitude estimate: yaw (starts at its zero-field heading, not 0)"},
        {"est_gyro_x_dps", "deg/s", "firmware angular rate, body x (offsets removed)"},
        {"est_gyro_y_dps", "deg/s", "firmware angular rate, body y"},
        {"est_gyro_z_dps", "deg/s", "firmware angular rate, body z"},
        {"est_accl_x_g", "g", "firmware specific force, body x"},
        {"est_accl_y_g", "g", "firmware specific force, body y"},
        {"est_accl_z_g", "g", "firmware specific force, body z (+1 at rest, level)"},
        {"est_alt_m", "m", "firmware height estimate above its start-up point"},
        {"est_vel_mps", "m/s", "firmware vertical speed estimate (up)"},
        {"cmd_throttle", "1", "command record: throttle (the vertical-speed set-point in m/s)"},
        {"cmd_yaw", "1", "command record: yaw (the yaw-rate set-point in rad/s)"},
        {"cmd_pit", "1", "command record: pit (the pit-angle set-point in rad, before the limit)"},
        {"cmd_rol", "1", "command record: rol (the rol-angle set-point in rad, before the limit)"},
        {"cmd_online", "bool", "command record: receiver online"},
        {"cmd_stop", "bool", "command record: stop (motors off for the rest of the run)"},
        {"cmd_lockoutput", "bool", "command record: lockoutput (zero duty while set)"},
        {"fsm_state", "1",
         "controller state: 0 waiting for the arming gesture, 1 spinning up, 2 running"},
        {"sp_pit_agl_deg", "deg", "controller set-point: pit angle (expect_status.pit_agl)"},
        {"sp_rol_agl_deg", "deg", "controller set-point: rol angle (expect_status.rol_agl)"},
        {"sp_pit_omg_dps", "deg/s",
         "controller set-point: pit rate (expect_status.pit_omg), against gyro x"},
        {"sp_rol_omg_dps", "deg/s",
         "controller set-point: rol rate (expect_status.rol_omg), against minus gyro y"},
        {"sp_yaw_omg_dps", "deg/s",
         "controller set-point: yaw rate (expect_status.yaw_omg), against minus gyro z"},
        {"sp_vel_mps", "m/s", "controller set-point: vertical speed (expect_status.vel)"},
        {"thrust", "1", "vertical-speed loop output, -1..1 (expect_status.thrust)"},
        {"out_throttle", "1",
         "collective thrust (output.throttle: base throttle plus thrust, as the mixer left it)"},
        {"out_pit", "1", "pit torque command (output.pit, rate loop output)"},
        {"out_rol", "1", "rol torque command (output.rol, rate loop output)"},
        {"out_yaw", "1", "yaw torque command (output.yaw, rate loop output)"},
    };
    for (int i = 1; i <= 4; ++i)
      v.push_back({fmt::format("mix{}_unclamped", i), "1",
                   fmt::format("mixer output {} before the motor limits", i)});
    // Column names count motors from 1 while the controller's array counts from 0, so mix1 is
    // described as output.mix[0].
    for (int i = 1; i <= 4; ++i)
      v.push_back(
          {fmt::format("mix{}", i), "1",
           fmt::format("mixer output {} after the motor limits (output.mix[{}])", i, i - 1)});
    for (const LogColumn &col : std::vector<LogColumn>{
             {"pilot_throttle", "1", "transmitter throttle stick, 0 (bottom) .. 1 (top)"},
             {"pilot_yaw", "1", "transmitter yaw stick, -1 .. 1 (right positive)"},
             {"pilot_pitch", "1", "transmitter pitch stick, -1 .. 1 (it moves pit)"},
             {"pilot_roll", "1", "transmitter roll stick, -1 .. 1 (it moves rol)"},
             {"switch_c", "1", "transmitter switch C: 0 up, 1 mid, 2 down"}})
      v.push_back(col);
    for (int i = 1; i <= 4; ++i)
      v.push_back({fmt::format("motor{}_us", i), "us",
                   fmt::format("motor {} pulse width at its ESC's input", i)});
    for (int i = 1; i <= 4; ++i)
      v.push_back({fmt::format("motor{}_cmd", i), "1",
                   fmt::format("motor {} ESC command, 0 .. 1 of full speed", i)});
    for (const LogColumn &col :
         std::vector<LogColumn>{{"armed", "bool", "the controller's arming flag (never cleared)"},
                                {"heater_duty", "1", "IMU heater PWM duty at its pin"},
                                {"imu_temp_c", "degC", "true IMU temperature"},
                                {"on_ground", "bool", "the vehicle rests on the ground"}})
      v.push_back(col);
    return v;
  }();
  return c;
}

// The names alone, copied once from log_column_info() and in its order, so an index into this list
// is also an index into that table and into the result of log_values.
const std::vector<std::string> &log_columns() {
  static const std::vector<std::string> c = [] {
    std::vector<std::string> v;
    for (const LogColumn &l : log_column_info())
      v.push_back(l.name);
    return v;
  }();
  return c;
}

// Linear search for an exact, case-sensitive match. An unknown name gives an empty optional and no
// exception, so the caller must test the result before indexing with it.
std::optional<std::size_t> log_column_index(const std::string &name) {
  const std::vector<std::string> &c = log_columns();
  for (std::size_t i = 0; i < c.size(); ++i)
    if (c[i] == name) return i;
  return std::nullopt;
}

// Formats the row with csv_row and parses the text again, so each value carries the log's
// rounding: a z_m of 1.234567 prints with five decimals and comes back as 1.23457. That costs a
// format and a parse per call.
std::vector<double> log_values(const LogRow &r) {
  // Read back from the row's text, so a check on a column sees the value the log holds.
  const std::string row = csv_row(r);
  std::vector<double> v;
  v.reserve(log_columns().size());
  // strtod leaves end on the character that stopped it. After a comma, parsing goes on one past
  // it; the newline that closes the row ends the loop. The test for a terminating zero keeps p
  // from stepping beyond the end of the string.
  for (const char *p = row.data(); *p != '\0';) {
    char *end = nullptr;
    v.push_back(std::strtod(p, &end));
    p = *end == ',' ? end + 1 : end + (*end != '\0');
    if (*end == '\n') break;
  }
  return v;
}

std::string csv_header() {
  std::string s;
  // The comma goes in front of each name except the first, which is recognised by the string still
  // being empty, so the line has no trailing comma.
  for (const std::string &c : log_columns())
    s += (s.empty() ? "" : ",") + c;
  return s + "\n";
}

namespace {
// `v` with `decimals` digits after the point, as "{:.Nf}" prints it. The log and the report
// print tens of values per row: the formats are compiled here rather than parsed per value.
void put_fixed(fmt::memory_buffer &b, double v, int decimals) {
  // The appender adds to the end of the buffer, so what earlier calls wrote stays and a whole row
  // can be built up piece by piece.
  const auto out = fmt::appender(b);
  // The cases are the precisions that csv_row and write_report ask for. Another precision still
  // prints correctly through the default branch, but its format is parsed at run time on each
  // call.
  switch (decimals) {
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
      fmt::format_to(out, "{:.{}f}", v, decimals);
      return;
  }
}
}  // namespace

// Prints one value per entry of log_column_info(), in that order. A change to the order or to a
// number of decimals changes the text, and with it any hash taken over the log and the values
// log_values reads back.
std::string csv_row(const LogRow &r) {
  // Fixed decimals: the same values always print the same text, and pandas reads every column as
  // a number.
  fmt::memory_buffer b;
  auto num = [&b](double v, int decimals) {
    // Negative zero compares equal to 0.0, so the assignment replaces it with positive zero and
    // drops the sign.
    if (v == 0.0) v = 0.0;  // no "-0.000"
    put_fixed(b, v, decimals);
    b.push_back(',');
  };
  auto flag = [&b](bool v) {
    b.push_back(v ? '1' : '0');
    b.push_back(',');
  };
  num(r.t_s, 3);
  for (double v : {r.x_m, r.y_m, r.z_m, r.vx_mps, r.vy_mps, r.vz_mps})
    num(v, 5);
  for (double v :
       {r.pit_deg, r.rol_deg, r.yaw_deg, r.rate_x_dps, r.rate_y_dps, r.rate_z_dps, r.est_pit_deg,
        r.est_rol_deg, r.est_yaw_deg, r.est_gyro_x_dps, r.est_gyro_y_dps, r.est_gyro_z_dps})
    num(v, 4);
  for (double v : {r.est_accl_x_g, r.est_accl_y_g, r.est_accl_z_g})
    num(v, 5);
  num(r.est_alt_m, 4);
  num(r.est_vel_mps, 4);
  for (double v : {r.cmd_throttle, r.cmd_yaw, r.cmd_pit, r.cmd_rol})
    num(v, 5);
  flag(r.cmd_online);
  flag(r.cmd_stop);
  flag(r.cmd_lockoutput);
  fmt::format_to(fmt::appender(b), FMT_COMPILE("{},"), r.fsm_state);
  for (double v :
       {r.sp_pit_agl_deg, r.sp_rol_agl_deg, r.sp_pit_omg_dps, r.sp_rol_omg_dps, r.sp_yaw_omg_dps})
    num(v, 4);
  for (double v : {r.sp_vel_mps, r.thrust, r.out_throttle, r.out_pit, r.out_rol, r.out_yaw})
    num(v, 5);
  for (double v : r.mix_unclamped)
    num(v, 5);
  for (double v : r.mix)
    num(v, 5);
  for (double v : {r.pilot_throttle, r.pilot_yaw, r.pilot_pitch, r.pilot_roll})
    num(v, 4);
  fmt::format_to(fmt::appender(b), FMT_COMPILE("{},"), r.switch_c);
  for (double v : r.motor_us)
    num(v, 1);
  for (double v : r.motor_cmd)
    num(v, 5);
  flag(r.armed);
  num(r.heater_duty, 4);
  num(r.imu_temp_c, 3);
  flag(r.on_ground);
  std::string s(b.data(), b.size());
  // Each field, the last flag included, was written with a comma after it; the final comma is
  // overwritten by the newline, which is the end mark log_values looks for.
  s.back() = '\n';
  return s;
}

// ---- hash

void RunHash::add(const std::string &text) {
  // The byte is mixed in first and the multiplication follows, as FNV-1a demands; swapping them
  // gives another hash. Reading as unsigned char keeps bytes above 127 from being sign-extended
  // over the upper bits. State carries over between calls, so adding "ab" equals adding "a" and
  // then "b".
  for (unsigned char c : text) {
    h_ ^= c;
    h_ *= 0x100000001b3ull;
  }
}

std::string RunHash::hex() const {
  // Padded with zeros to 16 digits, so hashes have one length and can be compared as text.
  return fmt::format("{:016x}", h_);
}

// ---- summary

void SummaryBuilder::event(double t_s, const char *name) {
  // Without a RunEvents object the milestones are dropped, while the summary fields are filled
  // just the same.
  if (events_) events_->add(t_s, name);
}

// Takes the rows in time order, since take-off, touchdown, lock and hold are found by comparing a
// row with state left by earlier ones. period_s is the time one row stands for and is used only to
// add up the airborne time.
void SummaryBuilder::add(const LogRow &r, double period_s) {
  ++s_.rows;
  bool spinning = false;
  for (double c : r.motor_cmd)
    spinning = spinning || c > 0.0;
  // An empty optional means not yet seen, so only the first armed row sets the time and records
  // the event. The motors' first spin below works the same way.
  if (r.armed && !s_.armed_s) {
    s_.armed_s = r.t_s;
    event(r.t_s, "armed");
  }
  if (spinning && !s_.spinning_s) {
    s_.spinning_s = r.t_s;
    event(r.t_s, "motors_spun");
  }
  // This is stricter than in_air_. A vehicle sinking through 3 cm without touching the ground
  // still has in_air_ set, but its row is left out of the airborne time, the error sums, the tilt,
  // the hold and the yaw figures.
  const bool airborne = !r.on_ground && r.z_m > 0.05;
  // In the air from the first row above 5 cm off the ground until the vehicle touches it again;
  // every bounce is a touchdown and a take-off of its own.
  if (!in_air_ && airborne) {
    in_air_ = true;
    // The summary keeps the first take-off alone, while the event is recorded for each one,
    // bounces included.
    if (!s_.took_off_s) s_.took_off_s = r.t_s;
    event(r.t_s, "took_off");
  } else if (in_air_ && r.on_ground) {
    in_air_ = false;
    last_touchdown_ = r.t_s;
    event(r.t_s, "touchdown");
  }
  on_ground_now_ = r.on_ground;
  // A lock is the row where the motors go from turning to still while stop or lockoutput is set.
  // Motors that stop with neither flag set do not count, nor does a flag that comes up after they
  // have already stopped. This must run before was_spinning_ is overwritten below.
  if (was_spinning_ && !spinning && !s_.locked_s && (r.cmd_stop || r.cmd_lockoutput)) {
    s_.locked_s = r.t_s;
    event(r.t_s, "locked");
  }
  was_spinning_ = spinning;
  // The strict comparison keeps the time at which the peak was first reached. The peak starts at
  // 0, so a flight that never rises above its start point reports 0 m at 0 s.
  if (r.z_m > s_.peak_height_m) {
    s_.peak_height_m = r.z_m;
    s_.peak_height_s = r.t_s;
  }
  if (airborne) {
    s_.airborne_s += period_s;
    ++air_rows_;
    // Squares are summed here and the root is taken in result(), so no rows need to be stored. The
    // attitude sum below gains two squares per row, one for pit and one for rol.
    alt_err2_ += (r.est_alt_m - r.z_m) * (r.est_alt_m - r.z_m);
    const double ex = r.est_pit_deg - r.pit_deg, ey = r.est_rol_deg - r.rol_deg;
    att_err2_ += ex * ex + ey * ey;
    const double tilt = std::hypot(r.pit_deg, r.rol_deg);
    if (tilt > s_.max_tilt_deg) s_.max_tilt_deg = tilt;
    // The first second after the stick reaches 0 is left out, so the climb or sink still dying
    // away does not widen the range. With the stick at 0 from 4.0 s, heights count from 5.0 s on.
    // Moving the stick, still motors or leaving the airborne state restarts the wait, but the
    // minimum and maximum carry on over all holds.
    if (r.pilot_throttle == 0.0 && spinning) {
      if (!hold_since_) hold_since_ = r.t_s;
      if (r.t_s - *hold_since_ >= 1.0) {
        s_.hold_min_m = s_.hold_min_m ? std::min(*s_.hold_min_m, r.z_m) : r.z_m;
        s_.hold_max_m = s_.hold_max_m ? std::max(*s_.hold_max_m, r.z_m) : r.z_m;
      }
    } else {
      hold_since_.reset();
    }
    // Stick positions within 0.05 of centre count as centred. Both sums are signed, so equal turns
    // to the left and to the right cancel in the means.
    if (std::abs(r.pilot_yaw) > 0.05 && spinning) {
      yaw_sum_ += r.rate_z_dps;
      yaw_stick_sum_ += r.pilot_yaw;
      ++yaw_rows_;
    }
  } else {
    hold_since_.reset();
  }
}

// Works on a copy and leaves the running state alone, so it can be called in mid-run and rows can
// be added afterwards.
FlightSummary SummaryBuilder::result() const {
  FlightSummary s = s_;
  // Landing is decided only here, since any touchdown may turn out to be a bounce. A vehicle that
  // never took off has no touchdown, and landed_s stays empty.
  if (on_ground_now_ && !in_air_) s.landed_s = last_touchdown_;
  // Without airborne rows the optionals stay empty, which avoids dividing by zero and lets
  // summary_lines leave those lines out.
  if (air_rows_ > 0) {
    s.height_estimate_rms_m = std::sqrt(alt_err2_ / static_cast<double>(air_rows_));
    // Divided by two per row because each row gave two squared errors, so this is the error per
    // angle. One row with errors of 3 and 4 degrees gives sqrt(25 / 2), about 3.54.
    s.attitude_estimate_rms_deg = std::sqrt(att_err2_ / static_cast<double>(2 * air_rows_));
  }
  if (yaw_rows_ > 0) {
    s.yaw_rate_dps = yaw_sum_ / static_cast<double>(yaw_rows_);
    s.yaw_stick = yaw_stick_sum_ / static_cast<double>(yaw_rows_);
  }
  return s;
}

std::vector<std::string> summary_lines(const FlightSummary &s) {
  // Milestones that did not happen print as "never", so their lines are present in every summary,
  // unlike the figures below, which are skipped when empty.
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
  // Testing the minimum is enough to read the maximum as well, since SummaryBuilder sets both on
  // the same row. The yaw rate and its mean stick are paired in the same way.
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

// ---- report

void ReportSeries::add(const LogRow &r) {
  // Counts every row but stores only those whose number, from 0, is a multiple of the stride.
  if (seen_++ % stride_ != 0) return;
  rows_.push_back(r);
  // On reaching twice the limit, every second stored row is dropped and the stride doubles. With a
  // limit of 16384, the 32768th row leaves rows 0, 2, 4 and so on up to 32766, and the next one
  // stored is 32768, so the spacing stays even across the cut.
  if (rows_.size() >= 2 * max_) {
    std::vector<LogRow> kept;
    kept.reserve(max_);
    for (std::size_t i = 0; i < rows_.size(); i += 2)
      kept.push_back(rows_[i]);
    rows_ = std::move(kept);
    stride_ *= 2;
  }
}

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened throws, and
// write_report lets the exception pass to its caller.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("cannot read {}", path));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Works character by character on the input, so the ampersands of the entities it inserts are not
// escaped a second time.
std::string html_escape(const std::string &t) {
  std::string o;
  for (char c : t) {
    switch (c) {
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '&':
        o += "&amp;";
        break;
      case '"':
        o += "&quot;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

// Text that goes inside a <script>: only "</script" would end the element early (other "</" are
// harmless and, inside the library's regular expressions, must stay as they are).
std::string script_safe(std::string js) {
  // Looked for in any letter case, without a lowered copy of the whole library.
  constexpr std::string_view kEnd = "</script";
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t at = js.find("</"); at != std::string::npos; at = js.find("</", at + 1)) {
    // Too few characters are left for a full match, and later finds would have fewer still, so the
    // search can stop.
    if (js.size() - at < kEnd.size()) break;
    // Starts at 2 because find has already matched the "</".
    std::size_t i = 2;
    while (i < kEnd.size() && lower(js[at + i]) == kEnd[i])
      ++i;
    // Refuses the library outright instead of rewriting it, so text that passes is returned
    // unchanged.
    if (i == kEnd.size())
      throw std::runtime_error("the chart library holds \"</script\" and cannot be embedded");
  }
  return js;
}

// One chart of the report. value(row, i) must give the number for labels[i], for every i below the
// number of labels. The id serves both as the HTML element's id and as an unquoted JavaScript key,
// so it must be a valid identifier. Labels go unescaped into single-quoted strings and must not
// hold a single quote. The function is a plain pointer, so the lambdas cannot capture anything.
struct Chart {
  const char *id;
  const char *title;
  const char *ylabel;
  std::vector<const char *> labels;
  double (*value)(const LogRow &, int);
  bool step = false;
};

}  // namespace

void write_report(const std::string &path, const ReportText &text, const ReportSeries &series,
                  const std::string &dygraphs_dir) {
  // Both library files are read before the output file object is made, so a missing library throws
  // before the report is started.
  std::string lib = read_file(dygraphs_dir + "/dygraph.min.js");
  const std::string css = read_file(dygraphs_dir + "/dygraph.min.css");
  // The source map is not in the file; a browser would look for it next to the report.
  if (auto at = lib.rfind("//# sourceMappingURL="); at != std::string::npos) lib.erase(at);

  const std::vector<Chart> charts = {
      {"height",
       "Height",
       "m",
       {"true height", "firmware estimate", "pilot throttle (m/s set-point)"},
       [](const LogRow &r, int i) {
         return i == 0 ? r.z_m : i == 1 ? r.est_alt_m : r.pilot_throttle;
       }},
      {"attitude",
       "Attitude",
       "deg",
       {"true pit (about x)", "true rol (about y)", "yaw", "firmware pit (about x)",
        "firmware rol (about y)", "firmware yaw"},
       [](const LogRow &r, int i) {
         const double v[] = {r.pit_deg,     r.rol_deg,     r.yaw_deg,
                             r.est_pit_deg, r.est_rol_deg, r.est_yaw_deg};
         return v[i];
       }},
      {"rates",
       "Body rates",
       "deg/s",
       {"x", "y", "z"},
       [](const LogRow &r, int i) {
         return i == 0 ? r.rate_x_dps : i == 1 ? r.rate_y_dps : r.rate_z_dps;
       }},
      {"motors",
       "Motor pulses",
       "us",
       {"motor 1", "motor 2", "motor 3", "motor 4"},
       [](const LogRow &r, int i) { return r.motor_us[i]; }},
      {"command",
       "Command (as the controller took it) and sticks",
       "",
       {"cmd throttle", "cmd yaw", "cmd pit", "cmd rol", "stick throttle", "stick yaw",
        "stick pitch", "stick roll"},
       [](const LogRow &r, int i) {
         const double v[] = {r.cmd_throttle,   r.cmd_yaw,   r.cmd_pit,     r.cmd_rol,
                             r.pilot_throttle, r.pilot_yaw, r.pilot_pitch, r.pilot_roll};
         return v[i];
       }},
      {"timeline",
       "Arming and lock",
       "",
       {"armed", "motors spinning", "stop", "lockoutput", "in the air",
        "switch C (0 up, 1 mid, 2 down)"},
       [](const LogRow &r, int i) {
         // Uses the same rule as SummaryBuilder::add: one motor command above 0 is enough. Each
         // signal below gets its own band: armed moves between 8 and 9, spinning between 6 and 7,
         // and switch C, taking 0 to 2, is shifted to -3 to -1. "In the air" here is simply not on
         // the ground, without the 5 cm threshold.
         bool spinning = false;
         for (double c : r.motor_cmd)
           spinning = spinning || c > 0.0;
         // Stacked levels so the lines do not hide one another.
         const double v[] = {r.armed ? 9.0 : 8.0,     spinning ? 7.0 : 6.0,
                             r.cmd_stop ? 5.0 : 4.0,  r.cmd_lockoutput ? 3.0 : 2.0,
                             r.on_ground ? 0.0 : 1.0, static_cast<double>(r.switch_c) - 3.0};
         return v[i];
       },
       true},
  };

  OutputFile f(path);
  std::ofstream &o = f.out();
  o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>"
    << html_escape(text.title) << "</title>\n<style>\n"
    << css
    << "\nbody{font-family:sans-serif;margin:1.5em;max-width:1100px}"
       ".chart{width:1050px;height:260px;margin-bottom:2.2em}"
       "pre{background:#f4f4f4;padding:.6em}h2{margin-top:1.4em}"
       ".warn{color:#a04000}\n</style>\n</head><body>\n";
  o << "<h1>" << html_escape(text.title)
    << "</h1>\n<p>Scenario: " << html_escape(text.scenario_source) << "<br>Run hash: <code>"
    << html_escape(text.run_hash) << "</code><br>Run ended: " << html_escape(text.verdict)
    << "</p>\n<h2>Summary</h2>\n<pre>";
  for (const std::string &l : text.summary)
    o << html_escape(l) << '\n';
  o << "</pre>\n";
  if (!text.warnings.empty()) {
    o << "<h2>Not applied in this run</h2>\n<ul class=\"warn\">";
    for (const std::string &w : text.warnings)
      o << "<li>" << html_escape(w) << "</li>";
    o << "</ul>\n";
  }
  for (const Chart &c : charts)
    o << "<h2>" << c.title << "</h2><div class=\"chart\" id=\"" << c.id << "\"></div>\n";
  o << "<h2>Files</h2><ul>";
  for (const std::string &w : text.files)
    o << "<li>" << html_escape(w) << "</li>";
  o << "</ul>\n<pre id=\"errors\"></pre>\n";
  // Installed ahead of the library and the drawing code so that errors in those later scripts show
  // on the page. The element it writes to is already in the document by then.
  o << "<script>\nwindow.onerror=function(m){document.getElementById('errors').textContent+="
       "'script error: '+m+'\\n';document.body.dataset.errors='1';};\n</script>\n";
  // The library has to come before the drawing script, which calls Dygraph. script_safe may throw
  // here, in which case the function leaves without reaching commit().
  o << "<script>\n" << script_safe(lib) << "\n</script>\n<script>\nconst orvaneData = {\n";
  fmt::memory_buffer data;  // one chart's rows, written at once
  for (const Chart &c : charts) {
    o << c.id << ": [";
    // Empties the text of the previous chart; the buffer is shared by all charts so its memory can
    // be reused.
    data.clear();
    bool first = true;
    for (const LogRow &r : series.rows()) {
      if (!first) data.push_back(',');
      data.push_back('[');
      put_fixed(data, r.t_s, 3);
      for (std::size_t i = 0; i < c.labels.size(); ++i) {
        double v = c.value(r, static_cast<int>(i));
        // A NaN or an infinity would print as "nan" or "inf", which JavaScript does not read as
        // numbers, and one such value would stop the whole data script. It is plotted as 0
        // instead.
        if (!std::isfinite(v)) v = 0;
        data.push_back(',');
        put_fixed(data, v, 4);
      }
      data.push_back(']');
      first = false;
    }
    o.write(data.data(), static_cast<std::streamsize>(data.size()));
    o << "],\n";
  }
  o << "};\nconst orvaneCharts = [\n";
  for (const Chart &c : charts) {
    // The time label comes first because each data row starts with t_s; Dygraph takes the first
    // column as the x axis and needs one label per column.
    o << "  {id: '" << c.id << "', labels: ['time (s)'";
    for (const char *l : c.labels)
      o << ", '" << l << "'";
    o << "], ylabel: '" << c.ylabel << "', step: " << (c.step ? "true" : "false") << "},\n";
  }
  // The page counts the charts as they are first drawn and leaves the number in the body's
  // data-charts attribute, with rows and series on each chart's element. In the zoom handler, busy
  // keeps a callback set off by updating the other charts from starting another round of updates.
  o << "];\nconst orvaneGraphs = [];\nlet drawn = 0;\n"
       "for (const c of orvaneCharts) {\n"
       "  const el = document.getElementById(c.id);\n"
       "  const g = new Dygraph(el, orvaneData[c.id], {labels: c.labels, ylabel: c.ylabel,\n"
       "    xlabel: 'virtual time (s)', stepPlot: c.step, legend: 'always', labelsSeparateLines: "
       "false,\n"
       "    drawCallback: function(gr, initial) { if (initial) {\n"
       "      el.dataset.rows = gr.numRows(); el.dataset.series = gr.numColumns() - 1;\n"
       "      drawn += 1; document.body.dataset.charts = drawn; } }});\n"
       "  orvaneGraphs.push(g);\n"
       "}\n"
       "if (orvaneGraphs.length > 1) {\n"
       "  // Zooming one chart in time zooms them all.\n"
       "  let busy = false;\n"
       "  for (const g of orvaneGraphs) g.updateOptions({zoomCallback: function(lo, hi) {\n"
       "    if (busy) return; busy = true;\n"
       "    for (const h of orvaneGraphs) if (h !== g) h.updateOptions({dateWindow: [lo, hi]});\n"
       "    busy = false; }});\n"
       "}\n</script>\n</body></html>\n";
  // Comes after the last write; an exception thrown earlier in the function skips it.
  f.commit();
}

}  // namespace sim::run
