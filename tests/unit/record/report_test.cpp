// The report and the metadata as files: one HTML file holding every script and the run's data
// (nothing to fetch), the decimation said when rows were dropped, text that cannot end a script
// early, and a metadata file that reads back with every column's unit and the run's events.
#include "sim/record/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// All cases in one process share this directory and nothing clears it beforehand, so each uses its
// own file name and removes the file when done.
fs::path scratch(const char *name) {
  fs::path d = fs::temp_directory_path() / ("orvane_flight_report_" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d / name;
}

// A missing file reads as an empty string, so a report that was not written fails the searches for
// its parts.
std::string read(const fs::path &p) {
  std::stringstream s;
  s << std::ifstream(p).rdbuf();
  return s.str();
}

// Short, distinct markers stand in for the libraries, so each can be searched for in the page and
// none contains text that would end a script element.
sim::record::WebAssets fake_assets() {
  sim::record::WebAssets a;
  a.uplot_js = "var uPlot=function(){};";
  a.uplot_css = ".u-legend{}";
  a.three_js = "var THREE={};";
  a.orbit_controls_js = "THREE.OrbitControls=function(){};";
  a.charts_js = "var OrvaneCharts={};";
  a.view3d_js = "var OrvaneView3D={};";
  a.report_js = "/* page */";
  a.report_css = "body{}";
  return a;
}

// The awkward values are deliberate: markup in the title, a closing script tag in an event's text,
// and one expectation of two failing so that the page has a failure to count.
sim::record::ReportInput an_input() {
  sim::record::ReportInput in;
  in.title = "a <flight>";
  in.scenario_name = "pitch step";
  in.scenario_text = "[run]\nname = \"pitch step\"\n";
  in.seed = 7;
  in.build = "abc123";
  in.run_hash = "0123456789abcdef";
  in.events = {{5.01, "armed", "", "vehicle"},
               {13.0, "pilot", "pitch 0.1", "pilot"},
               {14.0, "fault", "imu </script> gyro_stuck on", "fault"}};
  in.parameters = {{"quad_params.baseThrottle", "0.3"}};
  in.expectations = {{"armed before 6 s", true, "at 5.01 s"}, {"no flip", false, "tilt 95 deg"}};
  return in;
}

TEST(FlightReport, IsOneFileWithEveryScriptTheRowsAndTheHeader) {
  sim::record::ReportSeries series;
  // Three rows are few enough that none is dropped, so the page must show the full arrays and say
  // that it holds every row.
  for (int i = 0; i < 3; ++i) {
    sim::record::LogRow r;
    r.t_s = i * 0.01;
    r.z_m = 1.25 * i;
    r.sp_pit_agl_deg = 5.7296;
    series.add(r);
  }
  const fs::path out = scratch("report.html");
  sim::record::write_report(out.string(), an_input(), series, fake_assets());
  const std::string s = read(out);
  // The arrays are matched as text, which fixes the decimals as well: t with three, z_m with five,
  // the angle with four.
  for (const char *part :
       {"var uPlot=function(){};", "var THREE={};", "THREE.OrbitControls", "var OrvaneCharts={};",
        "var OrvaneView3D={};", "/* page */", ".u-legend{}", "a &lt;flight&gt;", "abc123",
        "0123456789abcdef", "quad_params.baseThrottle", "1 of 2 failed", "tilt 95 deg",
        "\"t\":[0.000,0.010,0.020]", "\"z_m\":[0.00000,1.25000,2.50000]",
        "\"sp_pit_agl_deg\":[5.7296,5.7296,5.7296]",
        "every row of the log: 3 rows, one every 10 ms; none dropped"})
    EXPECT_NE(s.find(part), std::string::npos) << part;
  // A script or image loaded from a web address would break the promise that the page works
  // offline.
  EXPECT_EQ(s.find("src=\"http"), std::string::npos);
  // The event's text cannot close the data's script element.
  EXPECT_EQ(s.find("imu </script>"), std::string::npos);
  // In a script string, a slash after a backslash is still just a slash, so the data reads back
  // unchanged while the HTML parser sees no closing tag.
  EXPECT_NE(s.find("imu <\\/script>"), std::string::npos);
  fs::remove(out);
}

TEST(FlightReport, SaysHowManyRowsItDroppedWhenTheRunWasThinned) {
  sim::record::ReportSeries series(100);
  for (int i = 0; i < 1000; ++i) {
    sim::record::LogRow r;
    r.t_s = i * 0.01;
    series.add(r);
  }
  // If nothing had been thinned, the page would carry the other sentence and the text expected
  // below would be the wrong one.
  ASSERT_GT(series.every(), 1u);
  const fs::path out = scratch("thinned.html");
  sim::record::write_report(out.string(), an_input(), series, fake_assets());
  // Rows come in 10 ms apart, so the spacing shown is 10 times every(): at one row in 8 it would
  // say 80 ms.
  const std::string expected = "one row in " + std::to_string(series.every()) +
                               " of the log's 1000 (one every " +
                               std::to_string(10 * series.every()) +
                               " ms): " + std::to_string(series.rows().size()) + " rows shown";
  EXPECT_NE(read(out).find(expected), std::string::npos) << expected;
  fs::remove(out);
}

TEST(FlightReport, AScriptThatWouldEndItsElementEarlyIsRefusedInAnyLetterCase) {
  struct Case {
    const char *js;
    bool refused;
  };
  // The rule is the text "</script" in any letter case, with or without the closing bracket, and
  // even as the start of a longer word. An escaped slash or a shorter word passes, and a "</"
  // close to the end must not be read past.
  const Case cases[] = {
      {"a='</script>';", true},   {"a='</SCRIPT>';", true}, {"a='</ScRiPt';", true},
      {"a=/<\\/script/;", false}, {"a='</scrip';", false},  {"a='</div></scripts';", true},
      {"a='</'", false},
  };
  const fs::path out = scratch("refused.html");
  const sim::record::ReportSeries none;
  for (const Case &c : cases) {
    // An accepted case leaves its file behind, and a refused one comes after it, so without this
    // the check that no file exists would fail.
    fs::remove(out);
    sim::record::WebAssets a = fake_assets();
    a.charts_js = c.js;
    if (c.refused) {
      EXPECT_THROW(sim::record::write_report(out.string(), {}, none, a), std::runtime_error)
          << c.js;
      // The refusal has to come before the output appears, so that no partial report is left under
      // its name.
      EXPECT_FALSE(fs::exists(out)) << c.js;
    } else {
      EXPECT_NO_THROW(sim::record::write_report(out.string(), {}, none, a)) << c.js;
    }
  }
  fs::remove(out);
}

TEST(FlightReport, TheBuiltInAssetsAreThereAndEmbeddable) {
  const sim::record::WebAssets &a = sim::record::web_assets();
  EXPECT_NE(a.uplot_js.find("uPlot"), std::string_view::npos);
  EXPECT_NE(a.three_js.find("REVISION"), std::string_view::npos);
  EXPECT_NE(a.orbit_controls_js.find("OrbitControls"), std::string_view::npos);
  // Runs on the real scripts, so a library update that brings in a closing script tag fails here
  // and not when somebody writes a report.
  for (std::string_view js :
       {a.uplot_js, a.three_js, a.orbit_controls_js, a.charts_js, a.view3d_js, a.report_js})
    EXPECT_NO_THROW(sim::record::script_safe(js));
}

TEST(FlightMetadata, ReadsBackWithTheScenarioEveryColumnsUnitTheFramesAndTheEvents) {
  const fs::path out = scratch("flight.json");
  sim::record::write_metadata(out.string(), an_input(), 2401);
  const auto j = nlohmann::json::parse(read(out));
  // The scenario holds quotes and newlines, so an exact match shows that they are escaped on
  // writing and restored on reading.
  EXPECT_EQ(j["scenario"]["text"], an_input().scenario_text);
  EXPECT_EQ(j["seed"], 7);
  EXPECT_EQ(j["build"], "abc123");
  EXPECT_EQ(j["run_hash"], "0123456789abcdef");
  EXPECT_EQ(j["rows"], 2401);
  // Stops on a mismatch, because the loop below uses the same index into both lists and relies on
  // the order being the log's own.
  ASSERT_EQ(j["columns"].size(), sim::record::log_columns().size());
  for (std::size_t i = 0; i < j["columns"].size(); ++i) {
    EXPECT_EQ(j["columns"][i]["name"], sim::record::log_columns()[i]);
    // A column without a physical unit still has to say so in words.
    EXPECT_FALSE(j["columns"][i]["unit"].get<std::string>().empty());
  }
  EXPECT_NE(j["frames"]["names"].get<std::string>().find("pit is the angle about body x"),
            std::string::npos);
  ASSERT_EQ(j["events"].size(), 3u);
  EXPECT_EQ(j["events"][0]["name"], "armed");
  EXPECT_DOUBLE_EQ(j["events"][0]["t_s"], 5.01);
  // Parameter values stay strings, so the text is kept exactly as given and is not reprinted as a
  // number.
  EXPECT_EQ(j["firmware_parameters"]["quad_params.baseThrottle"], "0.3");
  fs::remove(out);
}

}  // namespace
