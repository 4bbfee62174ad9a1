// The live pilot's link: losing the pilot is the transmitter going quiet (the receiver's
// failsafe frames), a pilot's return regains the link, and neither overrides a link loss the
// scenario itself puts in.
#include "sim/run/live/input.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

namespace {

using namespace sim::run;
using live::LiveInput;

constexpr std::uint64_t kS = 1'000'000'000;

LinkEvent at(double s, LinkEventKind k) {
  LinkEvent e;
  e.at_ns = static_cast<std::uint64_t>(s * 1e9);
  e.kind = k;
  return e;
}

enum class Pilot { kLost, kBack };
struct PilotChange {
  double at_s;
  Pilot what;
};

// Steps the source through whole seconds 0..8 as the run would, the pilot changing just before
// the named instants; what the source put on the link, as "t:event".
std::vector<std::string> emitted(const std::vector<LinkEvent> &scenario,
                                 const std::vector<PilotChange> &pilot, bool flown = true) {
  LiveInput in(scenario);
  if (flown) in.set_hands({}, {}, 1, std::nullopt);
  std::vector<std::string> out;
  for (std::uint64_t t = 0; t <= 8; ++t) {
    for (const PilotChange &c : pilot)
      if (c.at_s == static_cast<double>(t))
        c.what == Pilot::kLost ? in.pilot_lost() : in.pilot_back();
    std::vector<LinkEvent> ev;
    in.link_events(t * kS, ev);
    for (const LinkEvent &e : ev)
      out.push_back(fmt::format("{}:{}", e.at_ns / kS, link_event_name(e.kind)));
  }
  return out;
}

using V = std::vector<std::string>;

TEST(LivePilotLink, APilotLostIsTheReceiversFailsafeUntilAPilotIsBack) {
  struct Case {
    const char *what;
    std::vector<LinkEvent> scenario;
    std::vector<PilotChange> pilot;
    V expected;
  } cases[] = {
      {"lost and back",
       {},
       {{2, Pilot::kLost}, {4, Pilot::kBack}},
       {"2:lost_failsafe", "4:regained"}},
      {"lost for good", {}, {{3, Pilot::kLost}}, {"3:lost_failsafe"}},
      {"the scenario's silent link is left silent while the pilot comes and goes",
       {at(1, LinkEventKind::kLostSilent), at(5, LinkEventKind::kRegained)},
       {{2, Pilot::kLost}, {3, Pilot::kBack}},
       {}},
      {"the scenario regaining its link does not lift the pilot's loss",
       {at(1, LinkEventKind::kLostFailsafe), at(3, LinkEventKind::kRegained)},
       {{2, Pilot::kLost}, {6, Pilot::kBack}},
       {"3:lost_failsafe", "6:regained"}},
      {"a pilot back during the scenario's loss leaves it to the scenario",
       {at(4, LinkEventKind::kLostFailsafe), at(6, LinkEventKind::kRegained)},
       {{2, Pilot::kLost}, {5, Pilot::kBack}},
       {"2:lost_failsafe"}},
      {"bytes corrupted on the wire change no link state",
       {at(1, LinkEventKind::kCorruptNextByte)},
       {{2, Pilot::kLost}, {3, Pilot::kBack}},
       {"2:lost_failsafe", "3:regained"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(emitted(c.scenario, c.pilot), c.expected) << c.what;
}

TEST(LivePilotLink, NoPilotYetIsNotAPilotLost) {
  EXPECT_EQ(emitted({}, {{2, Pilot::kLost}}, /*flown=*/false), V{});
}

TEST(LivePilot, RecordsEachChangeAtTheInstantTheRunTookItAndKeepsSwitchesLeftOut) {
  LiveInput in({});
  std::array<std::optional<SwitchPosition>, kSwitchCount> c_mid{};
  c_mid[2] = SwitchPosition::kMid;
  EXPECT_EQ(in.pilot(0).sticks.throttle, 0.0);
  in.set_hands({0.5, 0, 0, 0}, c_mid, 1, 1000.0);
  EXPECT_EQ(in.pilot(5).sticks.throttle, 0.5);
  EXPECT_EQ(in.pilot(10).switches[2], SwitchPosition::kMid);  // unchanged: not recorded again
  in.set_hands({0.5, 1, 0, 0}, {}, 2, std::nullopt);          // switches left out stay
  const PilotState p = in.pilot(15);
  EXPECT_EQ(p.switches[2], SwitchPosition::kMid);
  ASSERT_EQ(in.recorded_hands().size(), 3u);
  EXPECT_EQ(in.recorded_hands()[0].at_ns, 0u);
  EXPECT_EQ(in.recorded_hands()[1].at_ns, 5u);
  EXPECT_EQ(in.recorded_hands()[2].at_ns, 15u);
  EXPECT_EQ(in.recorded_hands()[2].hands.sticks.yaw, 1.0);
  // The last new input shown, once.
  const auto a = in.take_applied();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->seq, 2u);
  EXPECT_EQ(a->at_ns, 15u);
  EXPECT_FALSE(in.take_applied());
}

}  // namespace
