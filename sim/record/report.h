// The flight report: one HTML file that opens offline, with the chart and 3D libraries, the page
// code (sim/run/web) and the run's data inside it. The header says what ran (scenario, seed,
// build, run hash, parameters), how it went (summary, expectations) and where its other files are;
// the page draws the tracking charts, motors, timeline, path and spectra from the data.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/record/report_series.h"
#include "sim/record/summary.h"
#include "sim/record/web_assets.h"

namespace sim::record {

struct ReportEvent {
  double t_s = 0;
  std::string name, detail;
  std::string kind;  // "vehicle", "link", "fault" or "pilot"
};

struct ReportExpectation {
  std::string text;  // what was expected, as the scenario says it
  bool passed = false;
  std::string detail;  // what was seen
};

struct ReportSpectra {
  std::vector<double> hz;                       // bin frequencies
  std::vector<std::vector<double>> gyro, accl;  // x, y, z: (deg/s)^2/Hz and g^2/Hz
  std::size_t segments = 0, segment = 0;
  double sample_hz = 0, seconds = 0;  // the samples' rate and the time they cover
};

struct ReportInput {
  std::string title, scenario_name, scenario_source, scenario_text, build, run_hash, verdict;
  std::uint64_t seed = 0;
  double duration_s = 0, log_period_s = 0.01;
  std::vector<std::string> summary, warnings;
  std::vector<std::pair<std::string, std::string>> files;       // what it is, its path
  std::vector<ReportEvent> events;                              // in time order
  std::vector<std::pair<std::string, std::string>> parameters;  // firmware parameters in force
  std::vector<ReportExpectation> expectations;                  // none: the run had none
  double mix_min = 0.1, mix_max = 0.9;                          // the mixer's limits in force
  ReportSpectra spectra;
};

// Throws std::runtime_error when the file cannot be written or an asset would end its script
// element early.
void write_report(const std::string &path, const ReportInput &in, const ReportSeries &series,
                  const WebAssets &assets = web_assets());

// The log's metadata (JSON): the scenario as written and as run (seed, duration, log period), the
// build, the run hash, the frames, every column's unit and meaning, the firmware parameters in
// force and the events. Throws std::runtime_error when it cannot be written.
void write_metadata(const std::string &path, const ReportInput &in, std::uint64_t rows);

// Text for inside a <script>: refused (std::runtime_error) if it holds "</script" in any letter
// case, which would end the element early.
std::string_view script_safe(std::string_view js);

}  // namespace sim::record
