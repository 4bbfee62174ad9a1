/*
 * Writes a finished flight in two forms for other programs: a JSON summary and a JUnit XML
 * document. Both are built as strings from the scenario and the flight's result, without touching
 * a file or changing either argument. The build's identity is kept once, and serves the JSON as
 * separate fields and build_line as one line of text. Both forms take their verdict from the same
 * result, but JUnit splits it into one case for the run and one for each expectation.
 */
#include "sim/run/run_results.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "sim/record/markup.h"
#include "sim/run/build_identity.h"

namespace sim::run {

const BuildIdentity &build_identity() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const BuildIdentity b{kBuildCommit, kBuildDescribe, kBuildCompiler, kBuildType,
                               kBuildDirty};
  return b;
}

std::string build_line() {
  const BuildIdentity &b = build_identity();
  return fmt::format("{}, {} {}", b.describe, b.compiler, b.build_type);
}

namespace {

using nlohmann::json;

// A missing figure becomes null, so its key stays in the summary and a reader can tell "did not
// happen" from a value of 0.
json maybe(const std::optional<double> &v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

std::string summary_json(const Scenario &sc, const FlightResult &r) {
  const BuildIdentity &b = build_identity();
  const FlightSummary &s = r.summary;
  json j;
  j["format"] = "orvane-run-summary/1";
  j["scenario"] = {
      {"name", sc.name}, {"source", sc.source}, {"text", sc.text}, {"settings", sc.settings}};
  j["seed"] = sc.seed;
  j["duration_s"] = static_cast<double>(sc.duration_ns) / 1e9;
  j["build"] = {{"commit", b.commit},
                {"describe", b.describe},
                {"dirty", b.dirty},
                {"compiler", b.compiler},
                {"build_type", b.build_type}};
  j["run_hash"] = r.hash;
  j["ending"] = {{"how", ending_name(r.ending)},
                 {"detail", r.detail},
                 {"at_s", static_cast<double>(r.virtual_ns) / 1e9},
                 {"ran_to_the_end", r.ending == Ending::kRanToEnd}};
  // The same test as the program's exit status, except that a live flight's status also depends on
  // its session.
  j["passed"] = r.ok() && r.expectations_hold();
  // Starts as an explicit array because a default json value is null: a run without events must
  // give [] and not null. The objects and arrays below are started in the same way.
  json events = json::array();
  for (const RunEvent &e : r.events.all())
    events.push_back({{"t_s", e.t_s}, {"name", e.name}, {"detail", e.detail}});
  j["events"] = events;
  j["milestones"] = {{"armed_s", maybe(s.armed_s)},       {"motors_spun_s", maybe(s.spinning_s)},
                     {"took_off_s", maybe(s.took_off_s)}, {"locked_s", maybe(s.locked_s)},
                     {"landed_s", maybe(s.landed_s)},     {"landed", s.landed_s.has_value()}};
  json figures = json::object();
  // The names come from figure_names, so a figure added there appears here without a change. The
  // two figures after the loop are added by hand.
  for (const std::string &f : figure_names())
    figures[f] = maybe(figure_value(s, f));
  figures["peak_height_s"] = s.peak_height_s;
  figures["yaw_stick"] = maybe(s.yaw_stick);
  j["figures"] = figures;
  json ex = json::array();
  for (const ExpectationResult &e : r.expectations)
    ex.push_back({{"name", e.expectation.name},
                  {"kind", expect_kind_name(e.expectation.kind)},
                  {"subject", e.expectation.subject},
                  {"line", e.expectation.line},
                  {"measured", maybe(e.value)},
                  {"measured_text", e.measured},
                  {"pass", e.pass}});
  j["expectations"] = ex;
  j["diagnostics"] = {{"not_modelled", r.diagnostics.not_modelled},
                      {"misuse", r.diagnostics.misuse},
                      {"reports", r.diagnostic_texts}};
  // Keyed by name, so if a name came twice the later value would stand. The list after it holds
  // only the names the scenario set, which tells them from the other parameters.
  json params = json::object();
  for (const FirmwareSetting &p : r.parameters)
    params[p.name] = p.value;
  json set = json::array();
  for (const FirmwareSetting &p : sc.firmware)
    set.push_back(p.name);
  j["firmware"] = {{"parameters", params}, {"set_by_scenario", set}};
  j["notes"] = r.notes;
  j["errors"] = r.errors;
  j["files"] = r.written;
  // The library's dump throws on a string that is not valid UTF-8, so the texts gathered above
  // have to be UTF-8.
  return j.dump(2) + "\n";
}

std::string junit_xml(const Scenario &sc, const FlightResult &r) {
  // A run that did not reach its end fails as a case of its own, so a suite whose expectations
  // all held up to a crash still reads as failed.
  const bool ran = r.ok();
  // The extra test is the run itself. With four expectations, one of them failed, and a run that
  // is not ok, this gives 5 tests and 2 failures; with no expectations there is still one test.
  const std::size_t tests = r.expectations.size() + 1;
  std::size_t failures = ran ? 0 : 1;
  for (const ExpectationResult &e : r.expectations)
    failures += e.pass ? 0 : 1;
  // Escaped once here because the name goes into an XML attribute of the suite and of each case,
  // where a quote or an ampersand would break the document.
  const std::string suite = record::markup_escape(sc.name);
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += fmt::format("<testsuites name=\"orvane-sim\" tests=\"{}\" failures=\"{}\" errors=\"0\">\n",
                   tests, failures);
  x += fmt::format(
      "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"0\" skipped=\"0\" "
      "time=\"{:.3f}\">\n",
      suite, tests, failures, r.wall_s);
  x += fmt::format(
      "    <properties>\n      <property name=\"seed\" value=\"{}\"/>\n"
      "      <property name=\"run_hash\" value=\"{}\"/>\n"
      "      <property name=\"scenario\" value=\"{}\"/>\n    </properties>\n",
      sc.seed, r.hash, record::markup_escape(sc.source));
  x += fmt::format("    <testcase classname=\"{}\" name=\"the run reaches its end\" time=\"0\">\n",
                   suite);
  if (!ran)
    x += fmt::format("      <failure message=\"{}\" type=\"run\"/>\n",
                     record::markup_escape(std::string(ending_name(r.ending)) +
                                           (r.detail.empty() ? "" : " (" + r.detail + ")")));
  x += "    </testcase>\n";
  for (const ExpectationResult &e : r.expectations) {
    x += fmt::format("    <testcase classname=\"{}\" name=\"{}\" time=\"0\">\n", suite,
                     record::markup_escape(e.expectation.name));
    if (!e.pass)
      x += fmt::format("      <failure message=\"measured {}\" type=\"expectation\"/>\n",
                       record::markup_escape(e.measured));
    // Written for passed cases too, so that the measured value can be read when nothing failed.
    x += fmt::format("      <system-out>measured {}</system-out>\n",
                     record::markup_escape(e.measured));
    x += "    </testcase>\n";
  }
  x += "  </testsuite>\n</testsuites>\n";
  return x;
}

}  // namespace sim::run
