// A run that can fail: a scenario whose expectations hold exits 0, one whose expectation does not
// exits 1 and names it, and both write a JSON summary that validates against the schema in docs/
// and JUnit XML that a JUnit reader takes (tests/scenario/check_results.py, Debian's Python with
// python3-jsonschema). Expectations the run could never measure are refused before it starts.
#include <gtest/gtest.h>

#include "tests/scenario/run_support.h"

namespace {

namespace fs = std::filesystem;
using simtest::orvane_sim;

// Several checks here depend on this scenario having six [[expect]] tables: "1 of 6", the 7 test
// cases and the message for expect[9]. Adding a table means changing them together.
const std::string kScenario = std::string(ORVANE_SCENARIO_DIR) + "/expectations.toml";

// The paths go into a command line without quotes, so they must not contain blanks.
// ORVANE_SOURCE_DIR has to be a string literal, as it is joined to the one after it.
simtest::Run check_results(const fs::path &summary, const fs::path &junit) {
  return simtest::run_command("/usr/bin/python3 " + std::string(ORVANE_SCENARIO_DIR) +
                              "/check_results.py " + summary.string() + " " +
                              ORVANE_SOURCE_DIR "/docs/summary.schema.json " + junit.string());
}

struct Outcome {
  const char *what;
  // Pasted into the command as it stands. The single quotes keep the shell from taking the square
  // brackets as a file name pattern.
  std::string settings;
  int status;
  bool passed;
};

TEST(Expectations, DecideTheExitStatusAndTheResultsReadAsCiReadsThem) {
  // Tables count from 0, so expect[2] is the third. A maximum of 1099 lies just below the 1100 us
  // start-up pulse, which makes that one expectation fail and leaves the other five alone.
  const Outcome cases[] = {
      {"all hold", "", 0, true},
      {"one bound turned round", "--set 'expect[2].max=1099'", 1, false},
  };
  for (const Outcome &c : cases) {
    const fs::path d = simtest::scratch_dir("expect");
    const auto r = orvane_sim(kScenario + " " + c.settings + " --summary " +
                              (d / "s.json").string() + " --junit " + (d / "j.xml").string());
    ASSERT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("arms on the gesture"), std::string::npos) << r.out;
    const std::string motors = simtest::printed(r.out, "the motors stay at their start-up pulse");
    EXPECT_NE(motors.find(c.passed ? "pass" : "FAIL"), std::string::npos) << c.what << r.out;
    // Compares two truth values, so the line must appear when a bound fails and must be absent
    // when all hold. The <failure check below works the same way.
    EXPECT_EQ(r.out.find("FAILED: 1 of 6 expectation(s) did not hold") != std::string::npos,
              !c.passed)
        << r.out;
    const auto check = check_results(d / "s.json", d / "j.xml");
    EXPECT_EQ(check.status, 0) << c.what << "\n" << check.out;
    EXPECT_NE(check.out.find("7 test cases, 0 problem(s)"), std::string::npos) << check.out;
    const std::string json = simtest::read_text(d / "s.json");
    EXPECT_NE(json.find(std::string("\"passed\": ") + (c.passed ? "true" : "false")),
              std::string::npos);
    const std::string xml = simtest::read_text(d / "j.xml");
    EXPECT_EQ(xml.find("<failure") != std::string::npos, !c.passed) << xml;
    fs::remove_all(d);
  }
}

TEST(Expectations, ASchemaCheckFindsASummaryThatDoesNotFollowIt) {
  // The checker itself: a summary with a field of the wrong type is reported, so a passing check
  // above means the schema was applied.
  const fs::path d = simtest::scratch_dir("expect_schema");
  const auto r = orvane_sim(kScenario + " --summary " + (d / "s.json").string() + " --junit " +
                            (d / "j.xml").string());
  ASSERT_EQ(r.status, 0) << r.out;
  std::string json = simtest::read_text(d / "s.json");
  // Relies on the scenario's seed being 1 and on one blank after the colon. The text found is 9
  // characters long, the count that replace takes out below.
  const auto at = json.find("\"seed\": 1");
  // Has to stop the test here, because replace throws when given npos as its position.
  ASSERT_NE(at, std::string::npos);
  json.replace(at, 9, "\"seed\": \"1\"");
  std::ofstream(d / "bad.json") << json;
  const auto check = check_results(d / "bad.json", d / "j.xml");
  // The JUnit file is the unchanged one from a good run, so the problem reported can only come
  // from the altered summary.
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_NE(check.out.find("summary: seed:"), std::string::npos) << check.out;
  fs::remove_all(d);
}

// Settings are added to the scenario's command line, and the message is what must directly follow
// "orvane-sim: ".
struct Refusal {
  const char *what;
  std::string settings;
  std::string message;
};

TEST(Expectations, ThatCouldNeverBeMeasuredAreRefusedBeforeTheRunWithTheNamesAllowed) {
  // The messages break off after the first allowed names, so names added further along do not
  // disturb them. With six tables the valid indices are 0 to 5, which puts expect[9] outside.
  const Refusal cases[] = {
      {"an unknown column", "--set 'expect[2].column=height'",
       "--set expect[2].column=height: expect: 'column' = \"height\" is not a flight-log column "
       "(t_s, "},
      {"an unknown event", "--set 'expect[0].event=crashed'",
       "--set expect[0].event=crashed: expect: 'event' = \"crashed\" is not an event (armed, "
       "motors_spun, took_off, touchdown, locked, "},
      {"an unknown key", "--set 'expect[1].colour=red'",
       "--set expect[1].colour=red: expect: unknown key 'colour' (allowed here: after_s, "},
      {"a table the scenario does not have", "--set 'expect[9].max=1'",
       "--set expect[9].max=1: expect[9]: the scenario has 6 [[expect]] table(s)"},
  };
  for (const Refusal &c : cases) {
    const auto r = orvane_sim(kScenario + " " + c.settings);
    // 2 and not 1: an expectation that cannot be measured is bad input, not one that was measured
    // and did not hold.
    EXPECT_EQ(r.status, 2) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("orvane-sim: " + c.message), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.find("run ended"), std::string::npos) << c.what;
  }
}

}  // namespace
