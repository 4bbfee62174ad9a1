// The flight's records: a CSV that reads back column for column, a run hash that depends on every
// byte, a report copy that stays bounded, and a summary that
// finds the moments of a flight.
#include "sim/record/log.h"
#include "sim/record/report_series.h"
#include "sim/record/run_hash.h"
#include "sim/record/summary.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A trailing comma adds no empty field: "a,b," gives two. An empty last column therefore shows up
// as a wrong field count in the row test.
std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  std::string f;
  while (std::getline(s, f, ','))
    out.push_back(f);
  return out;
}

// Array members count from 0 and column names from 1, so motor_us[2] is read back as motor3_us.
// Members not set here keep their defaults, which is why mix1 is expected as zero.
sim::record::LogRow a_row() {
  sim::record::LogRow r;
  r.t_s = 12.345;
  r.z_m = 1.25;
  r.pit_deg = -0.0;  // prints as 0, not -0
  r.motor_us[2] = 1362.5;
  r.motor_cmd[3] = 0.313;
  r.armed = true;
  r.switch_c = 2;
  r.imu_temp_c = 40.125;
  r.fsm_state = 2;
  r.sp_pit_agl_deg = 5.72958;
  r.sp_yaw_omg_dps = -28.6;
  r.mix_unclamped[1] = 1.05;
  r.mix[1] = 0.9;
  return r;
}

TEST(FlightLog, EachRowHasOneNumberPerColumnInTheHeadersOrder) {
  const std::vector<std::string> header =
      split(sim::record::csv_header().substr(0, sim::record::csv_header().size() - 1));
  // The newline was cut off before splitting; left on, it would become part of the last column's
  // name and this comparison would fail.
  EXPECT_EQ(header, sim::record::log_columns());
  const std::string row = sim::record::csv_row(a_row());
  ASSERT_EQ(row.back(), '\n');
  const std::vector<std::string> f = split(row.substr(0, row.size() - 1));
  ASSERT_EQ(f.size(), header.size());
  // Looks a value up by its header name, so the checks below do not depend on column positions.
  // The name must be one of the header's, since the index found is used unchecked.
  auto col = [&](const char *name) {
    const auto i = std::find(header.begin(), header.end(), name) - header.begin();
    return f[static_cast<std::size_t>(i)];
  };
  // The expected text fixes each column's number of decimals as well as its value: 5.72958
  // degrees, for example, is rounded to 5.7296.
  EXPECT_EQ(col("t_s"), "12.345");
  EXPECT_EQ(col("z_m"), "1.25000");
  EXPECT_EQ(col("pit_deg"), "0.0000");
  EXPECT_EQ(col("motor3_us"), "1362.5");
  EXPECT_EQ(col("motor4_cmd"), "0.31300");
  EXPECT_EQ(col("armed"), "1");
  EXPECT_EQ(col("switch_c"), "2");
  EXPECT_EQ(col("imu_temp_c"), "40.125");
  EXPECT_EQ(col("fsm_state"), "2");
  EXPECT_EQ(col("sp_pit_agl_deg"), "5.7296");
  EXPECT_EQ(col("sp_yaw_omg_dps"), "-28.6000");
  EXPECT_EQ(col("mix2_unclamped"), "1.05000");
  EXPECT_EQ(col("mix2"), "0.90000");
  EXPECT_EQ(col("mix1"), "0.00000");
  for (const std::string &v : f)
    EXPECT_NO_THROW((void)std::stod(v)) << v;
}

TEST(FlightLog, EveryColumnIsNamedOnceWithAUnitAndAMeaningAndDocumented) {
  std::stringstream doc;
  doc << std::ifstream(fs::path(ORVANE_DOCS_DIR) / "log.md").rdbuf();
  const std::string text = doc.str();
  // If log.md cannot be opened, nothing is copied and the text is empty. Stopping here gives one
  // clear failure in place of one for each column.
  ASSERT_FALSE(text.empty());
  std::set<std::string> seen;
  for (const sim::record::LogColumn &c : sim::record::log_column_info()) {
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // is caught.
    EXPECT_TRUE(seen.insert(c.name).second) << c.name << " twice";
    EXPECT_FALSE(c.unit.empty()) << c.name;
    EXPECT_FALSE(c.meaning.empty()) << c.name;
    // Numbered columns are documented as a range: `motor1_us` .. `motor4_us`.
    const bool numbered = c.name.rfind("motor", 0) == 0 || c.name.rfind("mix", 0) == 0;
    if (!numbered) {
      // The backquotes are part of the search, so a short name is not taken as documented just
      // because it occurs inside a longer one.
      EXPECT_NE(text.find("`" + c.name + "`"), std::string::npos) << c.name;
    }
  }
  for (const char *range : {"`mix1_unclamped` .. `mix4_unclamped`", "`mix1` .. `mix4`",
                            "`motor1_us` .. `motor4_us`", "`motor1_cmd` .. `motor4_cmd`"})
    EXPECT_NE(text.find(range), std::string::npos) << range;
}

TEST(FlightLog, TheRunHashIsFnv1aOverTheTextAndChangesWithAnyByte) {
  sim::record::RunHash empty, a;
  a.add("a");
  EXPECT_EQ(empty.hex(), "cbf29ce484222325");  // FNV-1a 64 offset basis
  EXPECT_EQ(a.hex(), "af63dc4c8601ec8c");      // FNV-1a 64 of "a"
  sim::record::RunHash one, other;
  sim::record::LogRow r = a_row();
  one.add(sim::record::csv_row(r));
  // The hash sees the printed text, not the row. Motor pulses print with one decimal, so 0.1 is a
  // step that reaches the text; 0.01 from zero would still print as 0.0 and leave the hash alone.
  r.motor_us[0] += 0.1;
  other.add(sim::record::csv_row(r));
  EXPECT_NE(one.value(), other.value());
  // A new hash over an equal row must give the same value, so nothing may carry over from one
  // RunHash to another.
  sim::record::RunHash again;
  again.add(sim::record::csv_row(a_row()));
  EXPECT_EQ(again.value(), one.value());
}

TEST(FlightLog, TheReportsCopyStaysBoundedAndEvenlyThinned) {
  sim::record::ReportSeries s(100);
  for (int i = 0; i < 100'000; ++i) {
    sim::record::LogRow r;
    r.t_s = i * 0.01;
    s.add(r);
  }
  // The constructor's 100 is not the ceiling: between 100 and 200 rows are kept from the 100,000
  // added.
  EXPECT_LE(s.rows().size(), 200u);
  EXPECT_GE(s.rows().size(), 100u);
  // The first gap sets the spacing for all the others. Even spacing means rows already stored are
  // thinned too, not only the later ones.
  const double step = s.rows()[1].t_s - s.rows()[0].t_s;
  for (std::size_t i = 1; i < s.rows().size(); ++i)
    EXPECT_NEAR(s.rows()[i].t_s - s.rows()[i - 1].t_s, step, 1e-9);
  EXPECT_EQ(s.rows().front().t_s, 0.0);
}

// The flight climbs at 1 m/s from 4 s to 2 m at 6 s, then sinks at 0.5 m/s until it is put on the
// ground at 8.5 s. The motors stop at 8 s, so locking comes before landing and the two times can
// be told apart.
TEST(FlightLog, TheSummaryFindsArmingTakeOffPeakLockAndLanding) {
  sim::record::SummaryBuilder b;
  auto row = [](double t) {
    sim::record::LogRow r;
    r.t_s = t;
    return r;
  };
  for (int i = 0; i <= 1000; ++i) {
    const double t = i * 0.01;
    sim::record::LogRow r = row(t);
    r.armed = t >= 2.0;
    const bool spinning = t >= 3.0 && t < 8.0;
    r.motor_cmd[0] = spinning ? 0.3 : 0.0;
    r.cmd_stop = t >= 8.0;
    r.on_ground = !(t >= 4.0 && t < 8.5);
    r.z_m = r.on_ground ? 0.0 : (t < 6.0 ? (t - 4.0) : 2.0 - (t - 6.0) * 0.5);
    // A constant offset, on the ground as well as in the air, makes the RMS error equal to the
    // offset itself, 0.1 m.
    r.est_alt_m = r.z_m + 0.1;
    r.pilot_throttle = t < 6.0 ? 0.5 : 0.0;
    b.add(r, 0.01);
  }
  const sim::record::FlightSummary s = b.result();
  EXPECT_DOUBLE_EQ(*s.armed_s, 2.0);
  EXPECT_DOUBLE_EQ(*s.spinning_s, 3.0);
  EXPECT_NEAR(*s.took_off_s, 4.06, 1e-9);  // first row above 5 cm
  EXPECT_NEAR(s.peak_height_m, 2.0, 1e-9);
  EXPECT_DOUBLE_EQ(*s.locked_s, 8.0);
  EXPECT_DOUBLE_EQ(*s.landed_s, 8.5);
  EXPECT_NEAR(*s.height_estimate_rms_m, 0.1, 1e-9);
  // Throttle at 0 from 6 s, the hold counted from 7 s while the motors ran (to 8 s).
  EXPECT_NEAR(*s.hold_max_m, 1.5, 1e-9);
  // The last row with the motors running is 7.99 s: 2 - 1.99 * 0.5 = 1.005 m. A minimum of 1.0
  // would mean the row at 8 s had been counted too.
  EXPECT_NEAR(*s.hold_min_m, 1.005, 1e-9);
}

}  // namespace
