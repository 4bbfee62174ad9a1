// orvane-sim as a user runs it: a flight runs to its end and says where its files are, the same
// scenario and seed give the same run hash and the same log, and bad input is refused before
// anything runs, with a message and exit status 2, leaving no file behind.
#include <gtest/gtest.h>

#include "tests/scenario/run_support.h"

namespace {

namespace fs = std::filesystem;
using simtest::orvane_sim;
using simtest::printed;

// Looks at the directory itself, not below it, and stops at the first hit. The iterator throws if
// the directory is gone, so the tests call this before remove_all.
bool has_part_files(const fs::path &dir) {
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().extension() == ".part") return true;
  return false;
}

TEST(OrvaneSim, AShortFlightRunsToTheEndAndSaysWhereItsFilesAre) {
  const fs::path d = simtest::scratch_dir("cli_flight");
  const auto r = orvane_sim("--duration 4 --log " + (d / "f.csv").string() + " --report " +
                            (d / "f.html").string() + " --trace " + (d / "t.json").string() +
                            " --vcd " + (d / "w.vcd").string());
  // ASSERT leaves the test on failure, because the files read below mean nothing without a
  // finished run; the scratch directory then stays on disk.
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("run ended: ran to the end at 4.000 s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("flight log:  " + (d / "f.csv").string()), std::string::npos);
  EXPECT_NE(r.out.find("report:      " + (d / "f.html").string()), std::string::npos);
  EXPECT_NE(r.out.find("summary:"), std::string::npos);
  EXPECT_NE(r.out.find("real-time factor"), std::string::npos);
  const std::string csv = simtest::read_text(d / "f.csv");
  // rfind from position 0 can match only at the start, so this is a prefix test: the header must
  // open the file, and more columns may follow.
  EXPECT_EQ(csv.rfind("t_s,x_m,y_m,z_m", 0), 0u);
  EXPECT_NE(csv.find("\n4.000,"), std::string::npos);  // the last row is at the end time
  // The firmware starts the motors at 3 s: 1100 us, which the ESCs read as zero throttle.
  EXPECT_NE(csv.find(",1100.0,1100.0,1100.0,1100.0,0.00000,0.00000,0.00000,0.00000,"),
            std::string::npos);
  const std::string trace = simtest::read_text(d / "t.json");
  EXPECT_NE(trace.find("\"traceEvents\":[{"), std::string::npos);
  EXPECT_NE(trace.find("\"name\":\"quad_ctrl\""), std::string::npos);
  const std::string vcd = simtest::read_text(d / "w.vcd");
  EXPECT_EQ(vcd.rfind("$timescale 1ns $end", 0), 0u);
  // It ends at the end of the run (the last platform entry, a few cycles past 4 s).
  const std::string last = vcd.substr(vcd.rfind('#'));
  // Stamps are in nanoseconds, so 4 s is #4000000000. Matching six digits lets a ten-digit stamp
  // lie between 4000000000 and 4000009999, under 10 us past the end, without pinning the exact
  // cycle.
  EXPECT_EQ(last.rfind("#400000", 0), 0u) << last;
  EXPECT_FALSE(has_part_files(d));
  fs::remove_all(d);
}

TEST(OrvaneSim, TheSameScenarioAndSeedGiveTheSameRunHashAndLogTwice) {
  const fs::path d = simtest::scratch_dir("cli_hash");
  auto fly = [&](const char *name) {
    // Only the log's name differs between calls, so neither hash nor rows may depend on it. The
    // quotes are for the shell, which passes '' on as an empty argument.
    return orvane_sim("--duration 4 --report '' --log " + (d / name).string());
  };
  const auto a = fly("a.csv"), b = fly("b.csv");
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  const std::string hash = printed(a.out, "run hash: ");
  // printed returns an empty string when the label is missing, and two of those would compare
  // equal below; the length rules that out.
  EXPECT_EQ(hash.size(), 16u);
  EXPECT_EQ(hash, printed(b.out, "run hash: "));
  EXPECT_EQ(simtest::read_text(d / "a.csv"), simtest::read_text(d / "b.csv"));
  // A hash that never changed would pass the checks above, so a run half a second shorter has to
  // give a different one.
  const auto shorter = orvane_sim("--duration 3.5 --report '' --log ''");
  EXPECT_NE(printed(shorter.out, "run hash: "), hash);
  fs::remove_all(d);
}

TEST(OrvaneSim, TheBootTimelineIsKeptAsItsOwnMode) {
  const auto r = orvane_sim("--boot-only --duration 0.5");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("clock tree set: SYSCLK 168 MHz"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("summary:"), std::string::npos);
}

// One refused command line. `message` is searched for right after the "orvane-sim: " prefix and
// may be just the beginning of the text, as with ":1:" for the file that does not parse.
struct Refusal {
  const char *what;
  std::string args;
  std::string message;
};

TEST(OrvaneSim, BadInputIsRefusedBeforeAnythingRunsAndLeavesNoFile) {
  const fs::path d = simtest::scratch_dir("cli_bad");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // simulator reads it. `colour` sits on the third line, hence ":3:" in the expected message.
  std::ofstream(d / "unknown.toml") << "[run]\nduration_s = 2\ncolour = \"red\"\n";
  std::ofstream(d / "broken.toml") << "[run\n";
  // Names both output files, so that their absence afterwards shows the refusal came before they
  // were written. The leading space lets it be appended to other arguments.
  const std::string out =
      " --log " + (d / "f.csv").string() + " --report " + (d / "f.html").string();
  const Refusal cases[] = {
      {"a duration too long to represent", "--duration 1e12" + out,
       "--duration: 1000000000000 s is longer than the longest run (86400 s)"},
      {"a negative duration", "--duration=-1" + out, "--duration: -1 is not a time"},
      {"a scenario file that is not there", (d / "none.toml").string() + out,
       (d / "none.toml").string() + ": cannot open the scenario file"},
      {"an unknown key", (d / "unknown.toml").string() + out,
       (d / "unknown.toml").string() + ":3: run: unknown key 'colour'"},
      {"a file that does not parse", (d / "broken.toml").string() + out,
       (d / "broken.toml").string() + ":1:"},
      {"a trace into a missing directory", "--duration 1 --trace /nonexistent/t.json" + out,
       "cannot write output: /nonexistent/t.json: no directory /nonexistent"},
      {"a log that is a directory", "--duration 1 --log " + d.string(),
       "cannot write output: " + d.string() + " is a directory"},
      {"a boot trace into a missing directory", "--boot-only --trace /nonexistent/t.json",
       "/nonexistent/t.json: no directory /nonexistent"},
  };
  for (const Refusal &c : cases) {
    const auto r = orvane_sim(c.args);
    // run_command reports -1 when the process did not exit normally, so a crash cannot pass for a
    // refusal.
    EXPECT_EQ(r.status, 2) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("orvane-sim: " + c.message), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.find("run ended"), std::string::npos) << c.what;
    EXPECT_FALSE(fs::exists(d / "f.csv")) << c.what;
    EXPECT_FALSE(fs::exists(d / "f.html")) << c.what;
    EXPECT_FALSE(has_part_files(d)) << c.what;
  }
  fs::remove_all(d);
}

}  // namespace
