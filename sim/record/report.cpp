/*
 * Writes a run's results as a JSON metadata file and as one HTML page that carries its styles,
 * scripts and data inside it. write_report first checks the scripts, then streams the head, the
 * tables and the chart places to an OutputFile, then the data as JSON, and last the page's own
 * script. Both writers put the file in place only with commit(), so an exception on the way leaves
 * an earlier file untouched when the path is a regular one. Text from the run is escaped for the
 * place it goes to: markup_escape in HTML, json_in_script in the data.
 */
#include "sim/record/report.h"

#include "sim/record/markup.h"
#include "sim/record/output_file.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim::record {

namespace {

// JSON inside a <script>: "</" written as "<\/", the same string to a JSON reader.
std::string json_in_script(const nlohmann::json &j) {
  std::string s = j.dump();
  // The replacement is three characters long, so the search goes on just after it and does not
  // look at it again.
  for (std::size_t at = s.find("</"); at != std::string::npos; at = s.find("</", at + 3))
    s.replace(at, 2, "<\\/");
  return s;
}

void numbers(fmt::memory_buffer &b, const std::vector<double> &v, int decimals) {
  b.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) b.push_back(',');
    // JSON has no NaN or infinity, and one such word would make the whole data block unreadable;
    // null keeps the array's length, so positions still match the times.
    if (std::isfinite(v[i]))
      put_fixed(b, v[i], decimals);
    else
      fmt::format_to(fmt::appender(b), "null");
  }
  b.push_back(']');
}

// A spectrum's values with four significant digits: they span many decades.
void spectrum(fmt::memory_buffer &b, const std::vector<double> &v) {
  b.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) b.push_back(',');
    // 0.000123456 prints as 0.0001235 and 1.23456e-7 as 1.235e-07, where fixed decimals would lose
    // the small values. A value that is not finite becomes 0 here, not null as in numbers().
    fmt::format_to(fmt::appender(b), "{:.4g}", std::isfinite(v[i]) ? v[i] : 0.0);
  }
  b.push_back(']');
}

// The run's rows as columns: {"t": [...], "col": {"name": [...], ...}}, each column printed with
// the log's own decimals, so the page shows the numbers the CSV holds.
void write_rows(fmt::memory_buffer &b, const ReportSeries &series) {
  const auto &rows = series.rows();
  const auto &info = log_column_info();
  // One scratch vector, filled again for each column. It always has one element per row, so each
  // array matches the times in length.
  std::vector<double> v(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    v[i] = rows[i].t_s;
  fmt::format_to(fmt::appender(b), "\"t\":");
  numbers(b, v, 3);
  fmt::format_to(fmt::appender(b), ",\"col\":{{");
  for (std::size_t c = 0; c < info.size(); ++c) {
    // Takes the unrounded value and lets numbers() round it through put_fixed, the same step
    // csv_row uses, so the digits agree with the file's.
    for (std::size_t i = 0; i < rows.size(); ++i)
      v[i] = log_value(rows[i], c);
    // The name is written without escaping, which holds as long as the names in the table contain
    // no quotes or backslashes.
    fmt::format_to(fmt::appender(b), "{}\"{}\":", c ? "," : "", info[c].name);
    numbers(b, v, info[c].decimals);
  }
  b.push_back('}');
}

// Links are made relative to the report's folder, so they still work when the folder is moved as a
// whole. With a report at out/report.html, out/logs/run.csv becomes logs/run.csv. Only the paths'
// text is compared, so the file need not exist yet. Where no relative path can be formed, the name
// is returned as it was given.
std::string relative_link(const std::string &file, const std::string &report) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir = fs::absolute(fs::path(report), ec).parent_path();
  const fs::path rel = fs::absolute(fs::path(file), ec).lexically_relative(dir);
  return rel.empty() ? file : rel.string();
}

}  // namespace

// The row count comes from the caller, since the input does not hold it. Columns and events are
// arrays and keep their order; the parameters become an object, where a name given twice would
// keep its last value.
void write_metadata(const std::string &path, const ReportInput &in, std::uint64_t rows) {
  using nlohmann::json;
  json columns = json::array();
  for (const LogColumn &c : log_column_info())
    columns.push_back({{"name", c.name}, {"unit", c.unit}, {"meaning", c.meaning}});
  json params = json::object();
  for (const auto &[name, value] : in.parameters)
    params[name] = value;
  json events = json::array();
  for (const ReportEvent &e : in.events)
    events.push_back({{"t_s", e.t_s}, {"name", e.name}, {"detail", e.detail}, {"kind", e.kind}});
  const json j = {
      {"format", "orvane flight log metadata 1"},
      {"scenario",
       {{"name", in.scenario_name}, {"source", in.scenario_source}, {"text", in.scenario_text}}},
      {"seed", in.seed},
      {"duration_s", in.duration_s},
      {"log_period_s", in.log_period_s},
      {"rows", rows},
      {"build", in.build},
      {"run_hash", in.run_hash},
      {"run_ended", in.verdict},
      {"frames",
       {{"world", "x north, y west, z up; origin at the start point on the ground"},
        {"body", "x forward, y left, z up (the IMU's axes)"},
        {"attitude",
         "z-y-x Euler angles of the body in the world: yaw about world z, then rol about body y, "
         "then pit about body x (the firmware's read-out of its quaternion)"},
        {"names",
         "the firmware's: pit is the angle about body x (the pitch stick moves it), rol the angle "
         "about body y"}}},
      {"columns", columns},
      {"firmware_parameters", params},
      {"events", events},
  };
  OutputFile f(path);
  // dump() throws on text that is not valid UTF-8. That happens before commit(), so the destructor
  // then removes the temporary.
  f.out() << j.dump(2) << '\n';
  f.commit();
}

// HTML ends a script element at this text wherever it stands, even inside a string or a comment,
// and in upper or lower case. The data can be rewritten to avoid it, but a script is passed
// through unchanged, so the only answer is to throw.
std::string_view script_safe(std::string_view js) {
  constexpr std::string_view kEnd = "</script";
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t at = js.find("</"); at != std::string_view::npos; at = js.find("</", at + 1)) {
    // Too few characters are left for a match, and later positions have fewer still. This also
    // keeps the index below inside the text.
    if (js.size() - at < kEnd.size()) break;
    // The first two characters are already matched by the search.
    std::size_t i = 2;
    while (i < kEnd.size() && lower(js[at + i]) == kEnd[i])
      ++i;
    if (i == kEnd.size())
      throw std::runtime_error("a script holds \"</script\" and cannot be embedded");
  }
  return js;
}

namespace {

// The page's head, its error catcher and the table of what ran.
void write_head(std::ofstream &o, const ReportInput &in, const ReportSeries &series,
                const WebAssets &a) {
  o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>"
    << markup_escape(in.title) << "</title>\n<style>\n"
    << a.uplot_css << "\n"
    << a.report_css << "</style>\n</head><body>\n";
  // Before anything else runs: any script error is shown on the page and marked for a test.
  o << "<script>window.onerror=function(m,s,l){var e=document.getElementById('errors');"
       "if(e)e.textContent+='script error: '+m+' (line '+l+')\\n';"
       "document.body.dataset.errors='1';};</script>\n";
  o << "<h1>" << markup_escape(in.title) << "</h1>\n<table class=\"meta\">\n";
  // The value goes out as markup, because some callers wrap it in a code element. Each caller
  // therefore escapes its own text; numbers need no escaping.
  auto meta = [&o](const char *what, const std::string &value) {
    o << "<tr><td>" << what << "</td><td>" << value << "</td></tr>\n";
  };
  meta("scenario",
       markup_escape(in.scenario_name) + " (" + markup_escape(in.scenario_source) + ")");
  meta("seed", std::to_string(in.seed));
  meta("build", "<code>" + markup_escape(in.build) + "</code>");
  meta("run hash", "<code>" + markup_escape(in.run_hash) + "</code>");
  meta("run ended", markup_escape(in.verdict));
  const std::uint64_t every = series.every();
  // With a log period of 0.005 s and one row kept in 4, the page says one every 20 ms, from 0.005
  // * 1000 * 4.
  meta("data shown",
       every == 1
           ? fmt::format("every row of the log: {} rows, one every {:.0f} ms; none dropped",
                         series.rows().size(), in.log_period_s * 1e3)
           : fmt::format("one row in {} of the log's {} (one every {:.0f} ms): {} rows shown, the "
                         "others dropped to keep the page quick; the log has them all",
                         every, series.seen(), in.log_period_s * 1e3 * static_cast<double>(every),
                         series.rows().size()));
  // The error handler looks this element up by its id when an error occurs, so it has to stand
  // before the scripts that follow.
  o << "</table>\n<pre id=\"errors\" class=\"warn\"></pre>\n";
}

void write_expectations(std::ofstream &o, const ReportInput &in) {
  // A run without expectations gets no section at all, so the page does not claim that all 0 held.
  if (in.expectations.empty()) return;
  std::size_t failed = 0;
  for (const ReportExpectation &e : in.expectations)
    failed += e.passed ? 0 : 1;
  o << "<h2>Expectations: "
    << (failed ? fmt::format("{} of {} failed", failed, in.expectations.size())
               : fmt::format("all {} held", in.expectations.size()))
    << "</h2>\n<table "
       "id=\"expectations\"><tr><th>expected</th><th>result</th><th>seen</th></tr>\n";
  for (const ReportExpectation &e : in.expectations)
    o << "<tr><td>" << markup_escape(e.text) << "</td><td class=\"" << (e.passed ? "pass" : "fail")
      << "\">" << (e.passed ? "pass" : "FAIL") << "</td><td>" << markup_escape(e.detail)
      << "</td></tr>\n";
  o << "</table>\n";
}

// The summary, what the run could not do, the run's other files and the parameters in force.
void write_texts(std::ofstream &o, const ReportInput &in, const std::string &path) {
  o << "<h2>Summary</h2>\n<pre>";
  // Newlines count inside a pre element, so one after each line is enough to keep the layout.
  for (const std::string &l : in.summary)
    o << markup_escape(l) << '\n';
  o << "</pre>\n";
  if (!in.warnings.empty()) {
    o << "<h2>Not applied in this run</h2>\n<ul class=\"warn\">";
    for (const std::string &w : in.warnings)
      o << "<li>" << markup_escape(w) << "</li>";
    o << "</ul>\n";
  }
  o << "<h2>Files</h2><ul id=\"files\">";
  // The link is worked out from the report's own path, then escaped because it stands in a quoted
  // attribute; the visible text keeps the path as given.
  for (const auto &[what, file] : in.files)
    o << "<li>" << markup_escape(what) << ": <a href=\"" << markup_escape(relative_link(file, path))
      << "\">" << markup_escape(file) << "</a></li>";
  o << "</ul>\n";
  if (!in.parameters.empty()) {
    o << "<details><summary>Firmware parameters in force (" << in.parameters.size()
      << ")</summary><table>";
    for (const auto &[name, value] : in.parameters)
      o << "<tr><td><code>" << markup_escape(name) << "</code></td><td>" << markup_escape(value)
        << "</td></tr>";
    o << "</table></details>\n";
  }
}

// The charts' places and the libraries that draw them.
void write_chart_places(std::ofstream &o, const WebAssets &a) {
  o << "<p class=\"note\">Time charts: drag to zoom in time, the wheel to zoom about the cursor, "
       "shift-drag to pan, double-click for the whole run; every time chart follows. Dashed lines "
       "are the run's events. Names follow the firmware: pit is the angle about body x (the pitch "
       "stick's), rol the angle about body y. World frame x north, y west, z up; body frame x "
       "forward, y left, z up.</p>\n";
  o << "<h2>Tracking: set-point, firmware estimate, truth</h2><div id=\"tracking\"></div>\n"
       "<h2>Motors and loop outputs</h2><div id=\"motors\"></div>\n"
       "<h2>Sticks and command</h2><div id=\"sticks\"></div>\n"
       "<h2>Timeline</h2><div id=\"timeline\"></div>\n"
       "<h2>Position</h2><div id=\"position\"></div>\n"
       "<h2>Spectra</h2><div id=\"spectra\"></div>\n";
  // Inline scripts run in the order they stand in the page, so the two libraries and the controls
  // come before the chart code. report_js is left out here, because write_report places it after
  // the data.
  for (std::string_view js :
       {a.uplot_js, a.three_js, a.orbit_controls_js, a.charts_js, a.view3d_js})
    o << "<script>\n" << js << "\n</script>\n";
}

// The data the page draws: the rows, the events, the mixer's limits, the decimation, the spectra.
void write_data(fmt::memory_buffer &b, const ReportInput &in, const ReportSeries &series) {
  nlohmann::json events = nlohmann::json::array(), pilot = nlohmann::json::array();
  for (const ReportEvent &e : in.events) {
    // Pilot events go to a list of their own, with just time and text; the rest keep their name
    // and kind.
    if (e.kind == "pilot")
      pilot.push_back({{"t", e.t_s}, {"text", e.detail}});
    else
      events.push_back({{"t", e.t_s}, {"name", e.name}, {"detail", e.detail}, {"kind", e.kind}});
  }
  const ReportSpectra &sp = in.spectra;
  fmt::format_to(fmt::appender(b), "{{");
  write_rows(b, series);
  fmt::format_to(fmt::appender(b), ",\"events\":{},\"pilot\":{}", json_in_script(events),
                 json_in_script(pilot));
  // Doubled braces print as single ones, here and in the formats below. A plain {} prints the
  // shortest digits that read back as the same double.
  fmt::format_to(fmt::appender(b), ",\"limits\":{{\"mix_min\":{},\"mix_max\":{}}}", in.mix_min,
                 in.mix_max);
  fmt::format_to(fmt::appender(b),
                 ",\"decimation\":{{\"logged\":{},\"shown\":{},\"every\":{},\"period_s\":{}}}",
                 series.seen(), series.rows().size(), series.every(), in.log_period_s);
  fmt::format_to(fmt::appender(b),
                 ",\"psd\":{{\"segments\":{},\"segment\":{},\"fs\":{},\"air_s\":{},\"f\":",
                 sp.segments, sp.segment, sp.sample_hz, sp.seconds);
  spectrum(b, sp.hz);
  // Both sets take the same path, and comparing the pointer picks the key. Each becomes an array
  // of arrays, one for each of its spectra, in the order they are stored.
  for (const auto *set : {&sp.gyro, &sp.accl}) {
    fmt::format_to(fmt::appender(b), ",\"{}\":[", set == &sp.gyro ? "gyro" : "accl");
    for (std::size_t c = 0; c < set->size(); ++c) {
      if (c) b.push_back(',');
      spectrum(b, (*set)[c]);
    }
    b.push_back(']');
  }
  // Prints two closing braces: one ends psd, the other the object opened at the top of this
  // function.
  fmt::format_to(fmt::appender(b), "}}}}");
}

}  // namespace

// The order of the calls is the order of the page. The places for the charts and the data both
// come before report_js, so they already exist when it runs.
void write_report(const std::string &path, const ReportInput &in, const ReportSeries &series,
                  const WebAssets &a) {
  // Checked before the file is opened, so a bad asset leaves nothing behind.
  for (std::string_view js :
       {a.uplot_js, a.three_js, a.orbit_controls_js, a.charts_js, a.view3d_js, a.report_js})
    script_safe(js);
  OutputFile f(path);
  std::ofstream &o = f.out();
  write_head(o, in, series, a);
  write_expectations(o, in);
  write_texts(o, in, path);
  write_chart_places(o, a);
  fmt::memory_buffer b;
  write_data(b, in, series);
  // A browser does not execute a script element of this type, it only keeps the text. The block is
  // written by length from the buffer, which has no terminating null.
  o << "<script type=\"application/json\" id=\"orvane-data\">";
  o.write(b.data(), static_cast<std::streamsize>(b.size()));
  o << "</script>\n<script>\n" << a.report_js << "\n</script>\n</body></html>\n";
  f.commit();
}

}  // namespace sim::record
