// Expectations checked against a made-up run: events before, after, between and never, in and out
// of a window; "landed" from the last touchdown; a column's min, max, mean and final value in a
// window; a figure over a window against the whole run's; diagnostics counts; and nothing measured
// failing rather than passing.
#include "sim/record/expectations.h"

#include <gtest/gtest.h>

#include "sim/run/scenario_rules.h"

namespace {

using sim::record::Expectation;
using sim::record::ExpectKind;

// Up at 2 s to 2 m at 4 s, down to a touchdown at 6 s, a hop from 7 to 8 s, on the ground at 10 s.
sim::record::LogRow row_at(double t) {
  sim::record::LogRow r;
  r.t_s = t;
  // Nothing clears this later, so the run is still armed at its end and "locked" has to come from
  // cmd_stop at 9 s, not from disarming.
  r.armed = t >= 1.0;
  r.motor_cmd[0] = t >= 1.5 && t < 9.0 ? 0.4 : 0.0;
  r.cmd_stop = t >= 9.0;
  double z = 0;
  // The strict bounds put the rows at 2 s and 6 s on the ground. At 3 s the height is 3 - 2 = 1 m;
  // at 4 s the second branch takes over with 6 - 4 = 2 m, the peak.
  if (t > 2.0 && t < 6.0) z = t < 4.0 ? t - 2.0 : 6.0 - t;
  // The hop is a step, not a ramp, so its first row at 7.01 s is already past the 5 cm that counts
  // as a take-off. The row at 8 s is back at zero.
  if (t > 7.0 && t < 8.0) z = 0.25;
  r.z_m = z;
  // The exact comparison holds because z keeps its literal 0 on the ground and is never worked out
  // to something close to it.
  r.on_ground = z == 0.0;
  r.est_alt_m = z;
  return r;
}

struct Flown {
  sim::record::RunEvents events;
  std::vector<sim::record::ExpectationResult> results;
};

// Feeds the same 1001 rows, 0 to 10 s at 10 ms, to the summary and to the check. Windowed figures
// need the rows themselves, while events and whole-run figures are handed over at the end.
Flown fly(std::vector<Expectation> ex) {
  Flown f;
  // The builder is given the address of f.events, so f has to be declared first and outlive it.
  sim::record::SummaryBuilder whole(&f.events);
  sim::record::ExpectationCheck check(ex);
  for (int i = 0; i <= 1000; ++i) {
    const sim::record::LogRow r = row_at(i * 0.01);
    whole.add(r, 0.01);
    check.add(r, 0.01);
  }
  // The pair is the diagnostics counts: 3 not_modelled and 0 misuse, which the last two cases
  // measure.
  f.results = check.finish(f.events, whole.result(), {3, 0});
  return f;
}

// With no bound set, the expectation asks only that the event happens at some time.
Expectation event(const char *name) {
  Expectation e;
  e.kind = ExpectKind::kEvent;
  e.subject = name;
  return e;
}

struct Case {
  const char *what;
  Expectation e;
  bool pass;
  // Compared as exact text, so the cases also pin the format: event times with three decimals,
  // values without trailing zeros.
  std::string measured;
};

// Works on a copy, so the shared column and figure templates below stay as they are from case to
// case. The lambdas must capture nothing, or they would not convert to a function pointer.
Expectation with(Expectation e, void (*f)(Expectation &)) {
  f(e);
  return e;
}

TEST(Expectations, AreMeasuredOnTheRunsRecordAndPassOrFailAsTheirConditionsSay) {
  Expectation column;
  column.kind = ExpectKind::kColumn;
  column.subject = "z_m";
  Expectation figure;
  figure.kind = ExpectKind::kFigure;
  figure.subject = "peak_height_m";
  Expectation diag;
  diag.kind = ExpectKind::kDiagnostic;
  const Case cases[] = {
      {"armed by its time", with(event("armed"), [](auto &e) { e.before_s = 1.5; }), true,
       "at 1.000 s"},
      {"armed too late for the bound", with(event("armed"), [](auto &e) { e.before_s = 0.5; }),
       false, "at 1.000 s"},
      {"not before", with(event("armed"), [](auto &e) { e.after_s = 1.5; }), false, "at 1.000 s"},
      {"happens at all", event("locked"), true, "at 9.000 s"},
      {"the second take-off, by its window",
       with(event("took_off"), [](auto &e) { e.from_s = 6.5; }), true, "at 7.010 s"},
      {"never, yet it happens", with(event("touchdown"), [](auto &e) { e.never = true; }), false,
       "at 6.000 s"},
      {"never in a window it does not reach",
       with(event("touchdown"),
            [](auto &e) {
              // The first touchdown is at 6 s, past the window's end at 5 s, so the event counts
              // as not having happened.
              e.never = true;
              e.to_s = 5.0;
            }),
       true, "never"},
      {"landed is the last touchdown", with(event("landed"), [](auto &e) { e.after_s = 7.5; }),
       true, "at 8.000 s"},
      {"an event that never comes fails its bound",
       with(event("fault"), [](auto &e) { e.before_s = 10; }), false, "never"},
      {"max in a window",
       with(column,
            [](auto &e) {
              // Starting at 6.5 s leaves out the 2 m peak of the first flight; only the 0.25 m hop
              // remains, under the bound.
              e.stat = sim::record::ColumnStat::kMax;
              e.from_s = 6.5;
              e.max = 0.3;
            }),
       true, "0.25"},
      {"min over the whole run",
       with(column,
            [](auto &e) {
              // Both bounds at zero demand exactly zero, which also shows that a value equal to a
              // bound passes.
              e.stat = sim::record::ColumnStat::kMin;
              e.min = 0.0;
              e.max = 0.0;
            }),
       true, "0"},
      {"mean over a window",
       with(column,
            [](auto &e) {
              // The window stops one row short of the touchdown, so each row in it is 0.25.
              // Including 8 s would give 12.5 / 51, about 0.245.
              e.stat = sim::record::ColumnStat::kMean;
              e.from_s = 7.5;
              e.to_s = 7.99;
              e.min = 0.26;
            }),
       false, "0.25"},
      {"final value",
       with(column,
            [](auto &e) {
              e.stat = sim::record::ColumnStat::kFinal;
              e.max = 0.01;
            }),
       true, "0"},
      {"a window past the end has no rows",
       with(column,
            [](auto &e) {
              // The rows stop at 10 s, so there is nothing to compare, and an empty window must
              // not pass a bound by default.
              e.from_s = 20;
              e.max = 1;
            }),
       false, "no rows from 20 s"},
      {"a figure over a window",
       with(figure,
            [](auto &e) {
              e.from_s = 6.5;
              e.max = 0.3;
            }),
       true, "0.25"},
      {"the same figure over the whole run", with(figure, [](auto &e) { e.max = 0.3; }), false,
       "2"},
      {"a figure the run never measured fails",
       with(figure,
            [](auto &e) {
              // A minimum of -100 would accept almost any reading, so the failure can come only
              // from the missing measurement.
              e.subject = "yaw_rate_dps";
              e.min = -100;
            }),
       false, "not measured"},
      {"a count of diagnostics",
       with(diag,
            [](auto &e) {
              e.subject = "not_modelled";
              e.max = 2;
            }),
       false, "3"},
      {"none of the other kind",
       with(diag,
            [](auto &e) {
              e.subject = "misuse";
              e.max = 0;
            }),
       true, "0"},
  };
  // All cases go through a single run, and results are matched to cases by index, so they must
  // come back in the order given.
  std::vector<Expectation> all;
  for (const Case &c : cases)
    all.push_back(c.e);
  const Flown f = fly(all);
  ASSERT_EQ(f.results.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(f.results[i].pass, cases[i].pass) << cases[i].what;
    EXPECT_EQ(f.results[i].measured, cases[i].measured) << cases[i].what;
  }
  const auto lines = sim::record::expectation_lines(f.results);
  // One line for each expectation and one more for the whole.
  EXPECT_EQ(lines.size(), all.size() + 1);
  EXPECT_FALSE(sim::record::all_pass(f.results));
}

TEST(Expectations, RunEventsListEveryTouchdownAndTakeOffInTimeOrder) {
  const Flown f = fly({});
  std::vector<std::pair<std::string, double>> got;
  for (const auto &e : f.events.all())
    got.emplace_back(e.name, e.t_s);
  // The first take-off is at 2.06 s because 2.05 - 2.0 comes out just under 5 cm in floating
  // point. "landed" is not listed here, only the touchdowns it is drawn from.
  const std::vector<std::pair<std::string, double>> want = {
      {"armed", 1.0},     {"motors_spun", 1.5}, {"took_off", 2.06}, {"touchdown", 6.0},
      {"took_off", 7.01}, {"touchdown", 8.0},   {"locked", 9.0}};
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first) << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-9) << want[i].first;
  }
}

TEST(Expectations, ARunThatEndsInTheAirHasNotLanded) {
  sim::record::SummaryBuilder b;
  for (int i = 0; i <= 750; ++i)  // to 7.5 s: in the air on its hop
    b.add(row_at(i * 0.01), 0.01);
  // The touchdown at 6 s has been seen by now, but the hop that follows it withdraws the landing.
  EXPECT_FALSE(b.result().landed_s);
  // Asking for the result does not end the summary: rows go on from the next index, and the
  // touchdown at 8 s then counts as the landing.
  for (int i = 751; i <= 900; ++i)
    b.add(row_at(i * 0.01), 0.01);
  ASSERT_TRUE(b.result().landed_s);
  EXPECT_DOUBLE_EQ(*b.result().landed_s, 8.0);
}

}  // namespace
