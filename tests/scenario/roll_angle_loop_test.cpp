// A firmware parameter changes the flight it should. The compiled-in tuning leaves the roll axis
// (about body y) without an angle loop, so it turns with the gyroscope's offset; the roll angle
// loop's gain set from the scenario closes it with k = -1 and drives it away with k = +1. The
// same scenario, seed and setting fly the same run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/scenario/run_support.h"

namespace {

using simtest::orvane_sim;

const std::string kScenario = std::string(ORVANE_SCENARIO_DIR) + "/roll_angle_loop.toml";

// The measured value in an expectation's line of the printed table.
double measured(const std::string &out, const std::string &name) {
  const std::string line = simtest::printed(out, name);
  return std::strtod(line.c_str(), nullptr);
}

struct Gain {
  const char *what;
  std::string setting;
  int status;
  double final_lo, final_hi;  // the roll angle at the end, degrees
};

TEST(RollAngleLoop, ItsGainFromTheScenarioHoldsTheRollOrDrivesItAway) {
  const Gain cases[] = {
      // Measured (seed 1): 1.8 deg at the end, 5.0 at most.
      {"closed with k = -1", "--set firmware.pid.rol_agl.k=-1", 0, -3.0, 3.0},
      // The gyroscope's offset, unopposed: 11.0 deg by the end, and growing.
      {"the compiled-in k = 0", "", 1, 8.0, 15.0},
      // Positive feedback: 30.7 deg by the end, and growing faster.
      {"the wrong sign", "--set firmware.pid.rol_agl.k=1", 1, 20.0, 90.0},
  };
  for (const Gain &c : cases) {
    const auto r = orvane_sim(kScenario + " " + c.setting);
    ASSERT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    const double end = measured(r.out, "roll at the end within 3 deg");
    EXPECT_GE(end, c.final_lo) << c.what << "\n" << r.out;
    EXPECT_LE(end, c.final_hi) << c.what << "\n" << r.out;
  }
}

TEST(RollAngleLoop, TheSameScenarioSeedAndSettingFlyTheSameRun) {
  const std::string args = kScenario + " --duration 10.5 --set firmware.pid.rol_agl.k=-1";
  const auto a = orvane_sim(args), b = orvane_sim(args);
  const auto plain = orvane_sim(kScenario + " --duration 10.5");
  const std::string hash = simtest::printed(a.out, "run hash: ");
  EXPECT_EQ(hash.size(), 16u) << a.out;
  EXPECT_EQ(hash, simtest::printed(b.out, "run hash: "));
  EXPECT_NE(hash, simtest::printed(plain.out, "run hash: "));
}

}  // namespace
