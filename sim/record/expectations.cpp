/*
 * Judges a run against its expectations while it goes on. ExpectationCheck::add folds each log row
 * into one accumulator per expectation, so no rows are kept; finish then combines these with the
 * run's events, the whole-run summary and the diagnostic counts into one result each.
 * expectation_lines and all_pass turn the results into the printed table and the verdict. ex_ and
 * acc_ run in parallel, and index i means the same expectation in both.
 */
#include "sim/record/expectations.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

namespace sim::record {

const char *expect_kind_name(ExpectKind k) {
  switch (k) {
    case ExpectKind::kEvent:
      return "event";
    case ExpectKind::kFigure:
      return "figure";
    case ExpectKind::kColumn:
      return "column";
    case ExpectKind::kDiagnostic:
      return "diagnostic";
  }
  return "?";
}

const char *column_stat_name(ColumnStat s) {
  switch (s) {
    case ColumnStat::kMin:
      return "min";
    case ColumnStat::kMax:
      return "max";
    case ColumnStat::kMean:
      return "mean";
    case ColumnStat::kFinal:
      return "final";
  }
  return "?";
}

namespace {

struct Figure {
  const char *name;
  std::optional<double> (*value)(const FlightSummary &);
};

// The table serves both the list of names and the lookup. Figures held as plain numbers are
// reported only when the summary has rows, so that a zero from an empty run is not taken for a
// measurement.
const Figure kFigures[] = {
    {"peak_height_m",
     [](const FlightSummary &s) -> std::optional<double> {
       return s.rows ? std::optional<double>(s.peak_height_m) : std::nullopt;
     }},
    {"hold_min_m", [](const FlightSummary &s) { return s.hold_min_m; }},
    {"hold_max_m", [](const FlightSummary &s) { return s.hold_max_m; }},
    {"max_tilt_deg",
     [](const FlightSummary &s) -> std::optional<double> {
       return s.rows ? std::optional<double>(s.max_tilt_deg) : std::nullopt;
     }},
    {"height_estimate_rms_m", [](const FlightSummary &s) { return s.height_estimate_rms_m; }},
    {"attitude_estimate_rms_deg",
     [](const FlightSummary &s) { return s.attitude_estimate_rms_deg; }},
    {"yaw_rate_dps", [](const FlightSummary &s) { return s.yaw_rate_dps; }},
    {"airborne_s",
     [](const FlightSummary &s) -> std::optional<double> {
       return s.rows ? std::optional<double>(s.airborne_s) : std::nullopt;
     }},
};

std::string num(double v) {
  // Four significant digits are for display only. A value of 2.00004 prints as 2 yet fails a
  // maximum of 2, because the comparison uses the full value.
  return fmt::format("{:.4g}", v);
}

std::string window_text(const Expectation &e) {
  // A window with only an end still prints its start, as in " in 0 .. 5 s".
  if (e.from_s == 0 && !e.to_s) return "";
  if (!e.to_s) return fmt::format(" from {} s", num(e.from_s));
  return fmt::format(" in {} .. {} s", num(e.from_s), num(*e.to_s));
}

// At least one bound must be set: with no minimum, the last line reads the maximum unchecked.
std::string bounds_text(const Expectation &e) {
  if (e.min && e.max)
    return *e.min == *e.max ? "= " + num(*e.min) : num(*e.min) + " .. " + num(*e.max);
  if (e.min) return ">= " + num(*e.min);
  return "<= " + num(*e.max);
}

// A bound that is not set leaves its side open, and the bounds themselves pass.
bool in_bounds(const Expectation &e, double v) {
  return (!e.min || v >= *e.min) && (!e.max || v <= *e.max);
}

// Both ends belong to the window, so a row at exactly to_s still counts.
bool in_window(const Expectation &e, double t) {
  return t >= e.from_s && (!e.to_s || t <= *e.to_s);
}

}  // namespace

const std::vector<std::string> &figure_names() {
  static const std::vector<std::string> n = [] {
    std::vector<std::string> v;
    for (const Figure &f : kFigures)
      v.emplace_back(f.name);
    return v;
  }();
  return n;
}

std::optional<double> figure_value(const FlightSummary &s, const std::string &figure) {
  for (const Figure &f : kFigures)
    if (figure == f.name) return f.value(s);
  // An unknown name gives the same empty value as a figure that was not measured.
  return std::nullopt;
}

const std::vector<std::string> &diagnostic_names() {
  static const std::vector<std::string> n = {"misuse", "not_modelled"};
  return n;
}

std::vector<std::string> expectable_event_names() {
  std::vector<std::string> n = run_event_names();
  // Landing is not in the run's event list; judge_event takes it from the summary.
  n.emplace_back("landed");
  return n;
}

// The name an expectation gets when its table gives none: what it checks, in a line.
std::string describe_expectation(const Expectation &e) {
  switch (e.kind) {
    case ExpectKind::kEvent: {
      std::string when;
      // `never` wins over any times given, as it does in judge_event.
      if (e.never)
        when = " never";
      else if (e.before_s && e.after_s)
        when = fmt::format(" between {} and {} s", num(*e.after_s), num(*e.before_s));
      else if (e.before_s)
        when = fmt::format(" by {} s", num(*e.before_s));
      else if (e.after_s)
        when = fmt::format(" not before {} s", num(*e.after_s));
      return e.subject + when + window_text(e);
    }
    case ExpectKind::kFigure:
      return fmt::format("{}{} {}", e.subject, window_text(e), bounds_text(e));
    case ExpectKind::kColumn:
      return fmt::format("{} {}{} {}", column_stat_name(e.stat), e.subject, window_text(e),
                         bounds_text(e));
    case ExpectKind::kDiagnostic:
      return fmt::format("{} reports {}", e.subject, bounds_text(e));
  }
  return e.subject;
}

// acc_ is sized from ex_ after the move, which relies on ex_ being declared first in the class.
ExpectationCheck::ExpectationCheck(std::vector<Expectation> expectations)
    : ex_(std::move(expectations)), acc_(ex_.size()) {
  for (std::size_t i = 0; i < ex_.size(); ++i) {
    // The name is resolved to an index once, so add does no lookup by name for each row.
    if (ex_[i].kind == ExpectKind::kColumn) acc_[i].column = log_column_index(ex_[i].subject);
    // Only a figure with a real window needs a summary of its own; one over the whole run uses the
    // summary passed to finish.
    if (ex_[i].kind == ExpectKind::kFigure && (ex_[i].from_s > 0 || ex_[i].to_s))
      acc_[i].window.emplace();
  }
}

void ExpectationCheck::add(const LogRow &r, double period_s) {
  std::vector<double> values;
  for (std::size_t i = 0; i < ex_.size(); ++i) {
    Acc &a = acc_[i];
    if (!in_window(ex_[i], r.t_s)) continue;
    if (a.window) a.window->add(r, period_s);
    if (!a.column) continue;
    // The row is converted at most once, and only if some column expectation has its window open;
    // the others share the result.
    if (values.empty()) values = log_values(r);
    const double v = values.at(*a.column);
    // The first row in the window sets min and max. Starting from the stored 0 would give a column
    // of 3, 5 a minimum of 0.
    a.min = a.rows ? std::min(a.min, v) : v;
    a.max = a.rows ? std::max(a.max, v) : v;
    a.sum += v;
    a.last = v;
    ++a.rows;
  }
}

std::optional<double> ExpectationCheck::Acc::stat(ColumnStat s) const {
  // Also keeps the mean from dividing by zero.
  if (!rows) return std::nullopt;
  switch (s) {
    case ColumnStat::kMin:
      return min;
    case ColumnStat::kMax:
      return max;
    case ColumnStat::kMean:
      return sum / static_cast<double>(rows);
    case ColumnStat::kFinal:
      return last;
  }
  return std::nullopt;
}

namespace {

// An event: when it first came in the window, against before, after or never.
void judge_event(const Expectation &e, const RunEvents &events, const FlightSummary &whole,
                 ExpectationResult &r) {
  // No end means no upper limit on the search.
  const double to = e.to_s.value_or(std::numeric_limits<double>::infinity());
  std::optional<double> t;
  if (e.subject == "landed") {
    // The summary offers a single landing time, so one outside the window counts as not landed.
    if (whole.landed_s && in_window(e, *whole.landed_s)) t = whole.landed_s;
  } else {
    t = events.first(e.subject, e.from_s, to);
  }
  r.value = t;
  r.measured = t ? fmt::format("at {:.3f} s", *t) : "never";
  if (e.never)
    r.pass = !t;
  else
    r.pass = t && (!e.before_s || *t <= *e.before_s) && (!e.after_s || *t >= *e.after_s);
}

// A value against the bounds; none measured (`missing` says why) never passes.
void judge_value(const Expectation &e, std::optional<double> v, const std::string &missing,
                 ExpectationResult &r) {
  r.value = v;
  r.measured = v ? num(*v) : missing;
  r.pass = v && in_bounds(e, *v);
}

}  // namespace

std::vector<ExpectationResult> ExpectationCheck::finish(const RunEvents &events,
                                                        const FlightSummary &whole,
                                                        const Diagnostics &diag) const {
  std::vector<ExpectationResult> out;
  for (std::size_t i = 0; i < ex_.size(); ++i) {
    const Expectation &e = ex_[i];
    const Acc &a = acc_[i];
    ExpectationResult r;
    r.expectation = e;
    switch (e.kind) {
      case ExpectKind::kEvent:
        judge_event(e, events, whole, r);
        break;
      case ExpectKind::kFigure:
        // A windowed figure comes from its own accumulator, and the window's summary is built only
        // here.
        judge_value(e, figure_value(a.window ? a.window->result() : whole, e.subject),
                    "not measured", r);
        break;
      case ExpectKind::kColumn:
        judge_value(e, a.stat(e.stat), "no rows" + window_text(e), r);
        break;
      case ExpectKind::kDiagnostic: {
        // Every subject other than "misuse" counts the not-modelled reports, so names must have
        // been checked beforehand.
        const std::uint64_t n = e.subject == "misuse" ? diag.misuse : diag.not_modelled;
        r.value = static_cast<double>(n);
        r.measured = fmt::format("{}", n);
        r.pass = in_bounds(e, *r.value);
        break;
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> expectation_lines(const std::vector<ExpectationResult> &results) {
  // The widths start from the headings, so the columns line up even when every entry is shorter or
  // there are none.
  std::size_t w = std::string("expectation").size(), mw = std::string("measured").size();
  for (const ExpectationResult &r : results) {
    w = std::max(w, r.expectation.name.size());
    mw = std::max(mw, r.measured.size());
  }
  std::vector<std::string> l;
  // Each inner pair of braces takes the column width from the argument after the text.
  l.push_back(fmt::format("{:<{}}  {:<{}}  result", "expectation", w, "measured", mw));
  for (const ExpectationResult &r : results)
    l.push_back(fmt::format("{:<{}}  {:<{}}  {}", r.expectation.name, w, r.measured, mw,
                            r.pass ? "pass" : "FAIL"));
  return l;
}

bool all_pass(const std::vector<ExpectationResult> &results) {
  // An empty list passes, so a run without expectations counts as a success.
  return std::all_of(results.begin(), results.end(),
                     [](const ExpectationResult &r) { return r.pass; });
}

}  // namespace sim::record
