/*
 * Turns a run's stream of LogRow values into its records. Each row can be printed as CSV text and
 * hashed, folded by SummaryBuilder into first-time events and running sums, and thinned by
 * ReportSeries into a bounded copy. At the end result() turns the sums into means and RMS values,
 * summary_lines() words them, and write_report() puts text, thinned rows and chart library into
 * one page through AtomicFile, which keeps its output only after commit(). Rows must arrive in
 * time order, because events are found by comparing a row with what came before it.
 */
#include "sim/run/flight_log.h"

#include <fmt/compile.h>
#include <fmt/core.h>
#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace sim::run {

// ---- CSV

const std::vector<std::string> &log_columns() {
  // The order here is a contract with csv_row, which writes its values by position: a column
  // added, moved or removed must change in both places. The header is part of the hashed text, so
  // such a change also changes the run hash.
  static const std::vector<std::string> c = {"t_s",
                                             "x_m",
                                             "y_m",
                                             "z_m",
                                             "vx_mps",
                                             "vy_mps",
                                             "vz_mps",
                                             "roll_deg",
                                             "pitch_deg",
                                             "yaw_deg",
                                             "rate_x_dps",
                                             "rate_y_dps",
                                             "rate_z_dps",
                                             "est_yaw_deg",
                                             "est_pit_deg",
                                             "est_rol_deg",
                                             "est_gyro_x_dps",
                                             "est_gyro_y_dps",
                                             "est_gyro_z_dps",
                                             "est_alt_m",
                                             "est_vel_mps",
                                             "cmd_throttle",
                                             "cmd_yaw",
                                             "cmd_pit",
                                             "cmd_rol",
                                             "cmd_online",
                                             "cmd_stop",
                                             "cmd_lockoutput",
                                             "pilot_throttle",
                                             "pilot_yaw",
                                             "pilot_pitch",
                                             "pilot_roll",
                                             "switch_c",
                                             "motor1_us",
                                             "motor2_us",
                                             "motor3_us",
                                             "motor4_us",
                                             "motor1_cmd",
                                             "motor2_cmd",
                                             "motor3_cmd",
                                             "motor4_cmd",
                                             "armed",
                                             "heater_duty",
                                             "imu_temp_c",
                                             "on_ground"};
  return c;
}

std::string csv_header() {
  std::string s;
  for (const std::string &c : log_columns())
    s += (s.empty() ? "" : ",") + c;
  return s + "\n";
}

namespace {
// `v` with `decimals` digits after the point, as "{:.Nf}" prints it. The log and the report
// print tens of values per row: the formats are compiled here rather than parsed per value.
void put_fixed(fmt::memory_buffer &b, double v, int decimals) {
  const auto out = fmt::appender(b);
  // The cases are the digit counts that csv_row and the report ask for. Another count still prints
  // correctly through the default branch, which parses its format at run time.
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

// Writes one value per entry of log_columns(), in that order. The number of decimals is fixed per
// column, and since the run hash covers this text, changing a precision changes the hash of an
// otherwise identical run.
std::string csv_row(const LogRow &r) {
  // Fixed decimals: the same values always print the same text, and pandas reads every column as
  // a number.
  fmt::memory_buffer b;
  auto num = [&b](double v, int decimals) {
    if (v == 0.0) v = 0.0;  // no "-0.000"
    put_fixed(b, v, decimals);
    b.push_back(',');
  };
  // Flags are written as 1 or 0, with the same trailing comma as numbers, so that calls can be
  // chained without knowing which column is last.
  auto flag = [&b](bool v) {
    b.push_back(v ? '1' : '0');
    b.push_back(',');
  };
  num(r.t_s, 3);
  for (double v : {r.x_m, r.y_m, r.z_m, r.vx_mps, r.vy_mps, r.vz_mps})
    num(v, 5);
  for (double v :
       {r.roll_deg, r.pitch_deg, r.yaw_deg, r.rate_x_dps, r.rate_y_dps, r.rate_z_dps, r.est_yaw_deg,
        r.est_pit_deg, r.est_rol_deg, r.est_gyro_x_dps, r.est_gyro_y_dps, r.est_gyro_z_dps})
    num(v, 4);
  num(r.est_alt_m, 4);
  num(r.est_vel_mps, 4);
  for (double v : {r.cmd_throttle, r.cmd_yaw, r.cmd_pit, r.cmd_rol})
    num(v, 5);
  flag(r.cmd_online);
  flag(r.cmd_stop);
  flag(r.cmd_lockoutput);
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
  // The last field has left a comma behind it; overwriting it ends the line without an empty extra
  // column.
  s.back() = '\n';
  return s;
}

// ---- hash

void RunHash::add(const std::string &text) {
  // FNV-1a takes the exclusive or first and multiplies second, wrapping modulo 2^64. The state
  // carries over between calls, so adding "ab" equals adding "a" and then "b". Bytes are read as
  // unsigned so that values above 127 are not sign-extended into the upper bits of the state.
  for (unsigned char c : text) {
    h_ ^= c;
    h_ *= 0x100000001b3ull;
  }
}

std::string RunHash::hex() const {
  // Padded with zeros to 16 digits, so hashes have equal length and can be compared as text.
  return fmt::format("{:016x}", h_);
}

// ---- files

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), temp_(path_ + ".part") {
  // An existing file under the final name stays untouched while the new one is written; only a
  // leftover ".part" file is truncated here. If the open fails, the constructor throws and the
  // destructor does not run.
  out_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!out_)
    throw std::runtime_error(fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
}

// Without a successful commit(), for example when an exception unwinds the writer, the partial
// file is closed and then deleted.
AtomicFile::~AtomicFile() {
  if (done_) return;
  out_.close();
  std::remove(temp_.c_str());
}

void AtomicFile::commit() {
  // Closing comes before the check because buffered data is flushed here: a full disk may show
  // only now. The rename must wait for that result, or an incomplete file would take the final
  // name.
  out_.close();
  if (!out_) throw std::runtime_error(fmt::format("writing {} failed", path_));
  if (std::rename(temp_.c_str(), path_.c_str()) != 0)
    throw std::runtime_error(
        fmt::format("cannot put {} in place: {}", path_, std::strerror(errno)));
  // Set only after the rename has succeeded. If either step above throws, the destructor still
  // sees false and removes the temporary file.
  done_ = true;
}

std::optional<std::string> unwritable(const std::string &path) {
  namespace fs = std::filesystem;
  // With an error code the filesystem queries return false instead of throwing, so a path that
  // cannot be examined ends up as a refusal text or fails at the trial open.
  std::error_code ec;
  if (path.empty()) return std::string("empty file name");
  const fs::path p(path);
  if (fs::is_directory(p, ec)) return fmt::format("{} is a directory", path);
  // A bare name such as "flight.csv" has no parent path and is checked against the current
  // directory.
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  if (!fs::is_directory(dir, ec)) return fmt::format("{}: no directory {}", path, dir.string());
  // Try the temporary name the real write will use, and remove it again.
  const std::string probe = path + ".part";
  // Remembered so that a ".part" file already there survives the trial. Append mode serves the
  // same end: it creates a missing file but does not truncate an existing one.
  const bool existed = fs::exists(probe, ec);
  std::FILE *f = std::fopen(probe.c_str(), "ab");
  if (!f) return fmt::format("{}: {}", path, std::strerror(errno));
  std::fclose(f);
  if (!existed) std::remove(probe.c_str());
  return std::nullopt;
}

// ---- summary

void SummaryBuilder::add(const LogRow &r, double period_s) {
  // Event times are optionals that are set once, so a later repeat of the same event does not move
  // them.
  ++s_.rows;
  bool spinning = false;
  for (double c : r.motor_cmd)
    spinning = spinning || c > 0.0;
  if (r.armed && !s_.armed_s) s_.armed_s = r.t_s;
  if (spinning && !s_.spinning_s) s_.spinning_s = r.t_s;
  // The 5 cm margin keeps small hops from counting as flight. A row at 0.03 m with on_ground false
  // is neither airborne nor landed: it adds no air time and cannot set the take-off time.
  const bool airborne = !r.on_ground && r.z_m > 0.05;
  if (airborne && !s_.took_off_s) s_.took_off_s = r.t_s;
  // A lock is a falling edge: motors turning in the previous row, all at zero in this one, with
  // stop or lockoutput set in the same row. Motors that stop without either flag are not recorded
  // as locked.
  if (was_spinning_ && !spinning && !s_.locked_s && (r.cmd_stop || r.cmd_lockoutput))
    s_.locked_s = r.t_s;
  // Landing needs an earlier airborne row, so standing on the ground before take-off does not
  // count.
  if (was_airborne_ && r.on_ground && !s_.landed_s) s_.landed_s = r.t_s;
  // Updated after the edge test above, which needs the previous row's value. The airborne flag,
  // unlike this one, latches: once set it stays set for the rest of the run.
  was_spinning_ = spinning;
  was_airborne_ = was_airborne_ || airborne;
  // The strict comparison keeps the time at which the peak was first reached. The peak starts at
  // 0, so a run that never rises above zero reports 0 m at 0 s.
  if (r.z_m > s_.peak_height_m) {
    s_.peak_height_m = r.z_m;
    s_.peak_height_s = r.t_s;
  }
  if (airborne) {
    // Air time is counted in rows, so period_s must be the real spacing of the rows: 250 airborne
    // rows at 0.01 s give 2.5 s.
    s_.airborne_s += period_s;
    ++air_rows_;
    alt_err2_ += (r.est_alt_m - r.z_m) * (r.est_alt_m - r.z_m);
    // The axes are paired by rotation, not by name: the firmware's pit turns about body x, which
    // is the true roll, and its rol about body y, the true pitch.
    const double ex = r.est_pit_deg - r.roll_deg, ey = r.est_rol_deg - r.pitch_deg;
    att_err2_ += ex * ex + ey * ey;
    const double tilt = std::hypot(r.roll_deg, r.pitch_deg);
    if (tilt > s_.max_tilt_deg) s_.max_tilt_deg = tilt;
    if (r.pilot_throttle == 0.0 && spinning) {
      // The wait starts at the first row with the stick at zero. If that is t = 12.0 s, heights
      // count from t = 13.0 s, which leaves out the settling after a climb. Moving the stick,
      // stopping the motors or leaving the air clears the start, and the full second has to pass
      // again.
      if (!hold_since_) hold_since_ = r.t_s;
      if (r.t_s - *hold_since_ >= 1.0) {
        s_.hold_min_m = s_.hold_min_m ? std::min(*s_.hold_min_m, r.z_m) : r.z_m;
        s_.hold_max_m = s_.hold_max_m ? std::max(*s_.hold_max_m, r.z_m) : r.z_m;
      }
    } else {
      hold_since_.reset();
    }
    // Stick and rate are summed over the same rows, so the two means in the summary belong
    // together. Both keep their sign, and so the direction of the turn.
    if (std::abs(r.pilot_yaw) > 0.05 && spinning) {
      yaw_sum_ += r.rate_z_dps;
      yaw_stick_sum_ += r.pilot_yaw;
      ++yaw_rows_;
    }
  } else {
    hold_since_.reset();
  }
}

FlightSummary SummaryBuilder::result() const {
  // Works on a copy and leaves the sums alone, so it can be called in mid-run and rows can still
  // be added afterwards. Figures without samples stay unset, which also avoids dividing by zero.
  FlightSummary s = s_;
  if (air_rows_ > 0) {
    s.height_estimate_rms_m = std::sqrt(alt_err2_ / static_cast<double>(air_rows_));
    // Each airborne row added two squared errors, one per axis, hence twice the row count. A
    // single row with errors of 3 and 4 degrees gives sqrt(25 / 2), about 3.54 degrees.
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
  // Both hold limits are set in the same step, so testing one is enough to read both; the same
  // goes for the yaw rate and its stick. Lines for unset figures are left out, while unset events
  // print "never".
  if (s.hold_min_m)
    l.push_back(fmt::format("height hold:  {:.3f} .. {:.3f} m (throttle stick at 0)", *s.hold_min_m,
                            *s.hold_max_m));
  if (s.yaw_rate_dps)
    l.push_back(fmt::format("yaw:          {:.1f} deg/s body z at mean stick {:+.2f}",
                            *s.yaw_rate_dps, *s.yaw_stick));
  if (s.height_estimate_rms_m)
    l.push_back(fmt::format("height estimate error:   {:.3f} m RMS", *s.height_estimate_rms_m));
  if (s.attitude_estimate_rms_deg)
    l.push_back(
        fmt::format("attitude estimate error: {:.2f} deg RMS", *s.attitude_estimate_rms_deg));
  l.push_back(fmt::format("max tilt in the air:     {:.2f} deg", s.max_tilt_deg));
  return l;
}

// ---- report

void ReportSeries::add(const LogRow &r) {
  // The counter advances for skipped rows too, so the choice depends on a row's place in the run
  // and the spacing stays even.
  if (seen_++ % stride_ != 0) return;
  rows_.push_back(r);
  // With the default of 5000, the 10000th stored row triggers the first thinning: rows 0, 2, 4 up
  // to 9998 remain and the stride becomes 2. The next row has number 10000, a multiple of 2, so
  // the series continues without a gap. The copy thus fills to twice max_ before it is halved.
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

std::string read_file(const std::string &path) {
  // Binary mode hands the library over byte for byte.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("cannot read {}", path));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each input character is handled once, so the ampersands of the entities written here are not
// escaped again. UTF-8 bytes pass through the default case unchanged.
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
    // Fewer characters left than the end tag needs means that later hits, being nearer the end,
    // cannot match either.
    if (js.size() - at < kEnd.size()) break;
    // Comparison starts at 2 because find() has already matched "</". Reaching the full length
    // means the whole tag was found, and the report is refused rather than the library altered.
    std::size_t i = 2;
    while (i < kEnd.size() && lower(js[at + i]) == kEnd[i])
      ++i;
    if (i == kEnd.size())
      throw std::runtime_error("the chart library holds \"</script\" and cannot be embedded");
  }
  return js;
}

// One chart of the report; the page is generated from a list of these. The strings go into HTML
// and single-quoted script text as they are, so they must not contain quotes or markup.
struct Chart {
  // Serves as the element's id and as an unquoted key of the data object, so it must be unique and
  // a valid script identifier.
  const char *id;
  const char *title;
  const char *ylabel;
  std::vector<const char *> labels;
  // Returns the value for the label with the given index. It is called with 0 up to labels.size()
  // - 1, so a new label needs a matching value in the same position.
  double (*value)(const LogRow &, int);
  bool step = false;
};

}  // namespace

void write_report(const std::string &path, const ReportText &text, const ReportSeries &series,
                  const std::string &dygraphs_dir) {
  // The library is read before the output file is created, so a missing library ends the call with
  // nothing written.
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
       {"roll (about x)", "pitch (about y)", "yaw", "firmware pit (about x)",
        "firmware rol (about y)", "firmware yaw"},
       [](const LogRow &r, int i) {
         const double v[] = {r.roll_deg,    r.pitch_deg,   r.yaw_deg,
                             r.est_pit_deg, r.est_rol_deg, r.est_yaw_deg};
         // The array order must follow the labels above; index 3, for example, is the firmware's
         // pit.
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
         // Each signal gets its own band of height 1: armed moves between 8 and 9, spinning
         // between 6 and 7, and so on down to "in the air" between 0 and 1. The switch lies below
         // zero, with positions 0, 1 and 2 drawn at -3, -2 and -1.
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

  // From here on an exception, such as the refusal in script_safe, leaves no report behind,
  // because commit() is the last step.
  AtomicFile f(path);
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
  // Installed in a script of its own before the library, so that errors while the library loads or
  // the charts are built are shown too. The element it writes to already exists at this point.
  o << "<script>\nwindow.onerror=function(m){document.getElementById('errors').textContent+="
       "'script error: '+m+'\\n';document.body.dataset.errors='1';};\n</script>\n";
  o << "<script>\n" << script_safe(lib) << "\n</script>\n<script>\nconst orvaneData = {\n";
  fmt::memory_buffer data;  // one chart's rows, written at once
  for (const Chart &c : charts) {
    // Each chart becomes an array of rows, each holding the time and then one value per label,
    // such as [1.250,0.4000,0.3900,0.0000] for the height chart.
    o << c.id << ": [";
    data.clear();
    bool first = true;
    for (const LogRow &r : series.rows()) {
      if (!first) data.push_back(',');
      data.push_back('[');
      put_fixed(data, r.t_s, 3);
      for (std::size_t i = 0; i < c.labels.size(); ++i) {
        double v = c.value(r, static_cast<int>(i));
        // Printed as text, nan or inf would not be a number literal in the script and would stop
        // the charts from being drawn, so such values are plotted as 0.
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
    // The time label comes first because dygraphs expects one label per column, including the x
    // column.
    o << "  {id: '" << c.id << "', labels: ['time (s)'";
    for (const char *l : c.labels)
      o << ", '" << l << "'";
    o << "], ylabel: '" << c.ylabel << "', step: " << (c.step ? "true" : "false") << "},\n";
  }
  // Each first draw records its row and series counts in data attributes and raises the chart
  // count on the body, so a page check can tell whether the charts were drawn. While one zoom is
  // passed on to the other charts, the busy flag makes nested zoom callbacks return at once.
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
  f.commit();
}

}  // namespace sim::run
