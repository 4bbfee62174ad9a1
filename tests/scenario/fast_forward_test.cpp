// Whole runs with and without the host's fast paths are the same run: the flight log, the kernel
// trace, the pin waveforms, the run hash and everything printed but the wall time agree byte for
// byte between the microsecond busy-wait worked out in closed form and the firmware's own loop,
// for the default flight and every scenario of the fault catalogue; and the check mode, which
// runs the loop and works out each jump beside it, finds no difference over the default flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/run/scenario_rules.h"
#include "tests/scenario/run_support.h"

namespace {

namespace fs = std::filesystem;
using simtest::orvane_sim;
using simtest::printed;

// Long enough for the default flight to arm, spin up and climb.
constexpr double kDefaultSeconds = 12.0;
// Fault scenarios are cut to this: the comparison is entry by entry from power-on, so a longer run
// adds cost (some 1.2 s of CPU per virtual second for the pair under the sanitizers) more than
// cover.
constexpr double kLongestSeconds = 6.0;

struct Outputs {
  simtest::Run run;
  std::string log, trace, vcd;
};

// Everything printed but the wall-time line, which is the one thing that differs between runs.
std::string without_wall_time(const std::string &out) {
  std::string kept;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    if (line.rfind("wall time ", 0) != 0) kept += line + "\n";
    at = end + 1;
  }
  return kept;
}

Outputs fly(const std::string &scenario, double seconds, const std::string &mode_args,
            const fs::path &dir) {
  Outputs o;
  const fs::path log = dir / "f.csv", trace = dir / "t.json", vcd = dir / "w.vcd";
  o.run = orvane_sim(scenario + " " + mode_args + " --duration " + std::to_string(seconds) +
                     " --report '' --log " + log.string() + " --trace " + trace.string() +
                     " --vcd " + vcd.string());
  o.log = simtest::read_text(log);
  o.trace = simtest::read_text(trace);
  o.vcd = simtest::read_text(vcd);
  o.run.out = without_wall_time(o.run.out);
  fs::remove(log);
  fs::remove(trace);
  fs::remove(vcd);
  return o;
}

void expect_same_run(const std::string &scenario, double seconds, const std::string &name) {
  const fs::path d = simtest::scratch_dir("fast_forward_" + name);
  const Outputs fast = fly(scenario, seconds, "", d);
  const Outputs loop = fly(scenario, seconds, "--step-busy-waits", d);
  fs::remove_all(d);
  ASSERT_FALSE(printed(fast.run.out, "run hash: ").empty()) << fast.run.out;
  EXPECT_EQ(fast.run.status, loop.run.status);
  EXPECT_EQ(printed(fast.run.out, "run hash: "), printed(loop.run.out, "run hash: "));
  EXPECT_EQ(fast.run.out, loop.run.out);
  ASSERT_FALSE(fast.log.empty());
  ASSERT_FALSE(fast.trace.empty());
  ASSERT_FALSE(fast.vcd.empty());
  // Not EXPECT_EQ: a megabyte of differing text helps no one; the hash and output say enough.
  EXPECT_TRUE(fast.log == loop.log) << "flight logs differ";
  EXPECT_TRUE(fast.trace == loop.trace) << "kernel traces differ";
  EXPECT_TRUE(fast.vcd == loop.vcd) << "waveforms differ";
}

TEST(FastForward, TheDefaultFlightIsTheSameRunWithTheBusyWaitStepped) {
  expect_same_run("", kDefaultSeconds, "default");
}

TEST(FastForward, TheCheckModeFindsEveryJumpAsTheLoopMakesIt) {
  const auto r = simtest::run_command("ORVANE_CHECK_FAST_FORWARD=1 " + std::string(ORVANE_SIM) +
                                      " --quiet --report '' --log '' --duration " +
                                      std::to_string(kDefaultSeconds));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string check = printed(r.out, "busy-wait check: ");
  ASSERT_FALSE(check.empty()) << r.out;
  EXPECT_NE(check.find(", 0 differ"), std::string::npos) << check;
  // It did compare: some million stretches in a few virtual seconds of the barometer's bus.
  EXPECT_EQ(check.find(" 0 stretches"), std::string::npos) << check;
  EXPECT_NE(r.out.find("0 misuse"), std::string::npos) << r.out;
}

// faults/*.toml as the build found them ("a.toml,b.toml").
std::vector<std::string> fault_scenarios() {
  std::vector<std::string> names;
  const std::string list = ORVANE_FAULT_SCENARIOS;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    names.push_back(fs::path(list.substr(at, end - at)).stem().string());
    at = end + 1;
  }
  return names;
}

class FastForwardFault : public testing::TestWithParam<std::string> {};

TEST_P(FastForwardFault, IsTheSameRunWithTheBusyWaitStepped) {
  const fs::path file = fs::path(ORVANE_SCENARIO_DIR) / "faults" / (GetParam() + ".toml");
  const sim::run::Scenario sc = sim::run::load_scenario(file.string());
  const double seconds = std::min(static_cast<double>(sc.duration_ns) / 1e9, kLongestSeconds);
  expect_same_run(file.string(), seconds, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FastForwardFault, testing::ValuesIn(fault_scenarios()),
                         [](const testing::TestParamInfo<std::string> &i) {
                           std::string n = i.param;
                           for (char &c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FastForwardFault);

}  // namespace
