// What a run must show to pass: conditions on its record, over the whole run or a time window.
//
//   event       a run event (run_events.h) or "landed" happens, before or after a time, or never
//   figure      a figure of merit of the summary, over the window, within bounds
//   column      a flight-log column's min, max, mean or final value in the window, within bounds
//   diagnostic  the count of "misuse" or "not_modelled" reports, within bounds
//
// Read from a scenario's [[expect]] tables (every name checked when the file is read); checked as
// the rows come (ExpectationCheck), so a long run keeps no copy of its log for them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/record/run_events.h"
#include "sim/record/summary.h"

namespace sim::record {

enum class ExpectKind : std::uint8_t { kEvent, kFigure, kColumn, kDiagnostic };
const char *expect_kind_name(ExpectKind k);  // "event", "figure", "column", "diagnostic"

enum class ColumnStat : std::uint8_t { kMin, kMax, kMean, kFinal };
const char *column_stat_name(ColumnStat s);  // "min", "max", "mean", "final"

struct Expectation {
  std::string name;  // the table's own, or made from what it checks
  ExpectKind kind = ExpectKind::kEvent;
  std::string subject;  // the event, figure, column or diagnostic
  ColumnStat stat = ColumnStat::kMax;
  double from_s = 0;
  std::optional<double> to_s;  // none: to the end of the run
  // Events: the first occurrence in the window at or before `before_s` and at or after `after_s`;
  // with neither, it happens at all; `never`: it does not happen in the window.
  std::optional<double> before_s, after_s;
  bool never = false;
  std::optional<double> min, max;  // inclusive bounds of a figure, column value or count
  int line = 0;
};

// The figures of merit an expectation may name (FlightSummary's, by these names).
const std::vector<std::string> &figure_names();
std::optional<double> figure_value(const FlightSummary &s, const std::string &figure);
// The diagnostics' kinds an expectation may count.
const std::vector<std::string> &diagnostic_names();
// Every event an expectation may name: the run's events and "landed".
std::vector<std::string> expectable_event_names();

// "armed by 6 s", "max z_m in 9 .. 20 s 0.5 .. 2": an expectation's default name.
std::string describe_expectation(const Expectation &e);

struct Diagnostics {
  std::uint64_t not_modelled = 0, misuse = 0;
};

struct ExpectationResult {
  Expectation expectation;
  std::optional<double> value;  // the time of the event, the figure, the value, the count
  std::string measured;  // as printed: "at 5.010 s", "never", "1.532", "no rows in 9 .. 12 s"
  bool pass = false;
};

class ExpectationCheck {
 public:
  explicit ExpectationCheck(std::vector<Expectation> expectations);
  void add(const LogRow &r, double period_s);
  std::vector<ExpectationResult> finish(const RunEvents &events, const FlightSummary &whole,
                                        const Diagnostics &diagnostics) const;

 private:
  struct Acc {
    std::optional<std::size_t> column;
    std::uint64_t rows = 0;
    double min = 0, max = 0, sum = 0, last = 0;
    std::optional<SummaryBuilder> window;            // figures over a window
    std::optional<double> stat(ColumnStat s) const;  // none without rows
  };
  std::vector<Expectation> ex_;
  std::vector<Acc> acc_;
};

// The table the run prints: one line per expectation with what it measured and PASS or FAIL.
std::vector<std::string> expectation_lines(const std::vector<ExpectationResult> &results);
bool all_pass(const std::vector<ExpectationResult> &results);

}  // namespace sim::record
