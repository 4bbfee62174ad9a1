// A live flight as a scenario file: it parses, keeps what the scenario had, and gives back at
// every recorded instant exactly the hands the firmware was shown.
#include "sim/run/live/recording.h"

#include <gtest/gtest.h>

namespace {

using namespace sim::run;
using namespace sim::run::live;

const char *const kFlown = R"(
[run]
name = "windy"
duration_s = 600
seed = 4
[airframe]
mass_kg = 0.71
wind_mps = [1.5, -0.3, 0.0]
[[pilot]]
at_s = 0
throttle = 0.7
[[link]]
at_s = 2.5
event = "lost_silent"
[[link]]
at_s = 300
event = "regained"
[[fault]]
at_s = 1
chip = "gyroscope"
fault = "silent"
[[fault]]
at_s = 100
chip = "barometer"
fault = "absent"
)";

PilotState hands(double thr, double yaw, double pitch, double roll,
                 SwitchPosition c = SwitchPosition::kUp) {
  PilotState p;
  p.sticks = {thr, yaw, pitch, roll};
  p.switches[2] = c;
  return p;
}

TEST(LiveRecording, ReplaysTheHandsAtTheirInstantsAndKeepsTheRestOfTheScenario) {
  Recording r;
  r.scenario_text = kFlown;
  r.scenario_source = "windy.toml";
  r.flown = parse_scenario(kFlown, "windy.toml");
  r.flown.seed = 9;  // --seed on the command line
  r.flown.outputs.log = "live.csv";
  r.stop_ns = 12'345'678'901;
  r.hands = {{0, hands(0, 0, 0, 0)},
             {5'000'000, hands(0.001, -1, 1, -0.999, SwitchPosition::kMid)},
             {2'500'000'000, hands(0.3, 0.123, -0.5, 0.7, SwitchPosition::kDown)},
             {12'345'678'901, hands(1, 0, 0, 0)}};
  LinkEvent lost;
  lost.at_ns = 2'500'000'000;
  lost.kind = LinkEventKind::kLostFailsafe;
  r.live_link = {lost};

  const std::string text = recorded_scenario(r);
  const Scenario back = parse_scenario(text, "recorded");
  EXPECT_EQ(back.duration_ns, r.stop_ns);
  EXPECT_EQ(back.seed, 9u);
  EXPECT_EQ(back.name, "windy");
  EXPECT_EQ(back.outputs.log, "live.csv");
  EXPECT_EQ(back.airframe.mass_kg, 0.71);
  ASSERT_TRUE(back.airframe.wind_mps);
  EXPECT_EQ((*back.airframe.wind_mps)[1], -0.3);
  // The fault due after the stop is gone; the one before stays.
  ASSERT_EQ(back.faults.size(), 1u);
  EXPECT_EQ(back.faults[0].chip, "gyroscope");
  // The scenario's loss first, then the pilot's at the same instant; the regain after the stop
  // is gone.
  ASSERT_EQ(back.link.size(), 2u);
  EXPECT_EQ(back.link[0].kind, LinkEventKind::kLostSilent);
  EXPECT_EQ(back.link[1].kind, LinkEventKind::kLostFailsafe);
  EXPECT_EQ(back.link[1].at_ns, 2'500'000'000u);
  // The scenario's own timeline is replaced.
  ASSERT_EQ(back.pilot.size(), r.hands.size());
  for (std::size_t i = 0; i < r.hands.size(); ++i) {
    const std::uint64_t t = r.hands[i].at_ns;
    EXPECT_EQ(back.pilot[i].at_ns, t);
    EXPECT_EQ(pilot_at(back.pilot, t), r.hands[i].hands) << i;
    // Between two instants the hands stay as shown (no ramps).
    if (i + 1 < r.hands.size()) {
      EXPECT_EQ(pilot_at(back.pilot, r.hands[i + 1].at_ns - 1), r.hands[i].hands) << i;
    }
  }
}

TEST(LiveRecording, AFlightStoppedBeforeItBeganIsNotRecorded) {
  Recording r;
  r.scenario_text = kFlown;
  r.flown = parse_scenario(kFlown, "windy.toml");
  r.stop_ns = 0;
  EXPECT_THROW(recorded_scenario(r), ScenarioError);
}

}  // namespace
