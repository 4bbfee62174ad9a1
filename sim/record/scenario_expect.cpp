// The [[expect]] tables: each names exactly one thing to check (event, figure, column or
// diagnostic), an optional window, and its condition. A name that the run could never measure is
// refused here with the names that it can, rather than failing, or passing, at the end.
#include <fmt/core.h>

#include <algorithm>

#include "sim/record/scenario.h"
#include "sim/record/scenario_section.h"

namespace sim::record {

namespace {

void check_name(const Section &s, const char *key, const std::string &v,
                const std::vector<std::string> &allowed, const char *what) {
  if (std::find(allowed.begin(), allowed.end(), v) == allowed.end())
    s.fail_key(key, fmt::format("'{}' = \"{}\" is not {} ({})", key, v, what, joined(allowed)));
}

// What the expectation is about: exactly one event, figure, column or diagnostic, by a name the
// run can measure.
void read_subject(const Section &s, Expectation &e) {
  int subjects = 0;
  for (const char *k : {"event", "figure", "column", "diagnostic"})
    subjects += s.has(k) ? 1 : 0;
  if (subjects != 1)
    s.fail(s.line(), "names exactly one of 'event', 'figure', 'column' or 'diagnostic'");
  if (auto v = s.text("event")) {
    e.kind = ExpectKind::kEvent;
    check_name(s, "event", *v, expectable_event_names(), "an event");
    e.subject = *v;
  } else if (auto f = s.text("figure")) {
    e.kind = ExpectKind::kFigure;
    check_name(s, "figure", *f, figure_names(), "a figure of merit");
    e.subject = *f;
  } else if (auto c = s.text("column")) {
    e.kind = ExpectKind::kColumn;
    check_name(s, "column", *c, log_columns(), "a flight-log column");
    e.subject = *c;
  } else {
    e.kind = ExpectKind::kDiagnostic;
    e.subject = *s.text("diagnostic");
    check_name(s, "diagnostic", e.subject, diagnostic_names(), "a kind of diagnostic");
  }
}

// Keys that belong to another kind of subject are refused by name.
void check_keys_fit(const Section &s, const Expectation &e) {
  const bool event = e.kind == ExpectKind::kEvent;
  for (const char *k : {"before_s", "after_s", "never"})
    if (s.has(k) && !event) s.fail_key(k, fmt::format("'{}' belongs to an event", k));
  for (const char *k : {"min", "max"})
    if (s.has(k) && event) s.fail_key(k, fmt::format("'{}' bounds a value, not an event", k));
  if (s.has("stat") && e.kind != ExpectKind::kColumn)
    s.fail_key("stat", "'stat' belongs to a column");
  if (e.kind == ExpectKind::kDiagnostic)
    for (const char *k : {"from_s", "to_s"})
      if (s.has(k)) s.fail_key(k, "a diagnostic counts the whole run; it takes no window");
}

void read_window(const Section &s, Expectation &e) {
  e.from_s = s.seconds_value("from_s").value_or(0.0);
  e.to_s = s.seconds_value("to_s");
  if (e.to_s && *e.to_s < e.from_s)
    s.fail_key("to_s",
               fmt::format("'to_s' = {} s comes before 'from_s' = {} s", *e.to_s, e.from_s));
}

// An event's condition: before, after, both, or never.
void read_event_condition(const Section &s, Expectation &e) {
  e.before_s = s.seconds_value("before_s");
  e.after_s = s.seconds_value("after_s");
  e.never = s.flag("never").value_or(false);
  if (e.never && (e.before_s || e.after_s))
    s.fail_key("never", "'never' takes no 'before_s' or 'after_s'");
  if (s.has("never") && !e.never) s.fail_key("never", "'never' is only ever true");
  if (e.before_s && e.after_s && *e.before_s < *e.after_s)
    s.fail_key("before_s", "'before_s' comes before 'after_s': nothing could pass");
}

// A value's condition: a lower bound, an upper one, or both.
void read_bounds(const Section &s, Expectation &e) {
  e.min = s.number("min", -1e300, 1e300);
  e.max = s.number("max", -1e300, 1e300);
  if (!e.min && !e.max) s.fail(s.line(), "gives no bound ('min', 'max' or both)");
  if (e.min && e.max && *e.min > *e.max)
    s.fail_key("max", fmt::format("'max' = {} is below 'min' = {}", *e.max, *e.min));
}

void read_stat(const Section &s, Expectation &e) {
  const auto st = s.text("stat");
  if (!st) s.fail(s.line(), "'stat' is missing (min, max, mean, final)");
  bool known = false;
  for (ColumnStat c : {ColumnStat::kMin, ColumnStat::kMax, ColumnStat::kMean, ColumnStat::kFinal})
    if (*st == column_stat_name(c)) {
      e.stat = c;
      known = true;
    }
  if (!known)
    s.fail_key("stat", fmt::format("'stat' = \"{}\" is not min, max, mean or final", *st));
}

Expectation read_one(const Section &s) {
  Expectation e;
  e.line = static_cast<int>(s.line());
  read_subject(s, e);
  check_keys_fit(s, e);
  read_window(s, e);
  if (e.kind == ExpectKind::kEvent)
    read_event_condition(s, e);
  else
    read_bounds(s, e);
  if (e.kind == ExpectKind::kColumn) read_stat(s, e);
  e.name = s.text("name").value_or(describe_expectation(e));
  if (e.name.empty()) s.fail_key("name", "'name' is empty");
  return e;
}

}  // namespace

void read_expect(const toml::table &root, const std::string &source, Scenario &sc,
                 const ScenarioRules &) {
  for (const toml::table *t : table_array(root, "expect", source)) {
    Section s(*t, "expect", source,
              {"name", "event", "figure", "column", "diagnostic", "stat", "from_s", "to_s",
               "before_s", "after_s", "never", "min", "max"});
    sc.expectations.push_back(read_one(s));
  }
}

}  // namespace sim::record
