// The page's messages: what a good one carries, and the values held so that a recording reads
// back exactly.
#include "sim/run/live/protocol.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace sim::run::live;

// The failure text, with its std::get<Refusal>, is evaluated only when the expectation fails, so
// an accepted message never reaches it. On a refusal the caller gets a default PageMessage and its
// later checks still run.
PageMessage parsed(const std::string &text) {
  auto r = parse_page_message(text);
  EXPECT_TRUE(std::holds_alternative<PageMessage>(r))
      << text << ": " << std::get<Refusal>(r).reason;
  return std::holds_alternative<PageMessage>(r) ? std::get<PageMessage>(r) : PageMessage{};
}

// An empty string stands for "accepted", so the checks against "" also require every refusal to
// carry a reason.
std::string refusal(const std::string &text) {
  auto r = parse_page_message(text);
  return std::holds_alternative<Refusal>(r) ? std::get<Refusal>(r).reason : "";
}

TEST(PageMessages, SticksCarryEveryStickAndOnlyTheSwitchesNamed) {
  const PageMessage m = parsed(
      R"({"type":"sticks","seq":7,"throttle":1,"yaw":-1,"pitch":0.5,"roll":-0.25,"switch_c":"down","switch_h":"mid","key_ms":1767322080123.5})");
  EXPECT_EQ(m.kind, MessageKind::kSticks);
  EXPECT_EQ(m.seq, 7u);
  EXPECT_EQ(m.sticks.throttle, 1.0);
  EXPECT_EQ(m.sticks.yaw, -1.0);
  EXPECT_EQ(m.sticks.pitch, 0.5);
  EXPECT_EQ(m.sticks.roll, -0.25);
  // The switch letter gives the index, counting from a = 0: switch_c is 2 and switch_h is 7.
  EXPECT_EQ(m.switches[2], sim::run::SwitchPosition::kDown);
  EXPECT_EQ(m.switches[7], sim::run::SwitchPosition::kMid);
  for (int i : {0, 1, 3, 4, 5, 6})
    EXPECT_FALSE(m.switches[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(m.key_ms, 1767322080123.5);
  EXPECT_EQ(parsed(R"({"type":"hello"})").kind, MessageKind::kHello);
  EXPECT_EQ(parsed(R"({"type":"take_control"})").kind, MessageKind::kTakeControl);
  EXPECT_EQ(parsed(R"({"type":"stop"})").kind, MessageKind::kStop);
}

TEST(PageMessages, StickValuesAreHeldToAThousandthWithoutANegativeZero) {
  struct Case {
    double in, out;
  } cases[] = {{0.1234, 0.123}, {0.1235, 0.124}, {-0.9996, -1.0}, {0.0004, 0.0},
               {-0.0004, 0.0},  {-0.0, 0.0},     {1.0, 1.0},      {-0.5, -0.5}};
  // The comparison is exact: 0.1235 must give the very double written 0.124, not one a rounding
  // error away.
  for (const Case &c : cases) {
    const double q = quantise_stick(c.in);
    EXPECT_EQ(q, c.out) << c.in;
    // -0.0 == 0.0 holds, so the comparison above would let a negative zero through; only the sign
    // bit shows it.
    EXPECT_FALSE(std::signbit(q) && q == 0.0) << c.in << " gave -0";
  }
}

TEST(PageMessages, EdgesOfTheRangeAreTakenAndJustBeyondRefused) {
  EXPECT_EQ(refusal(R"({"type":"sticks","seq":1,"throttle":0,"yaw":-1,"pitch":1,"roll":-1})"), "");
  EXPECT_NE(refusal(R"({"type":"sticks","seq":1,"throttle":1.0000001,"yaw":0,"pitch":0,"roll":0})"),
            "");
  EXPECT_NE(refusal(R"({"type":"sticks","seq":1.5,"throttle":0,"yaw":0,"pitch":0,"roll":0})"), "");
  EXPECT_NE(refusal(R"({"type":"hello","role":"pilot"})"), "");
  // The padding alone fills the limit, and the 25 characters around it go beyond. Looking for
  // "above the" ties the refusal to size, not to the unexpected "pad" member.
  const std::string big = R"({"type":"hello","pad":")" + std::string(kMaxMessageBytes, 'x') + "\"}";
  EXPECT_NE(refusal(big).find("above the"), std::string::npos);
}

}  // namespace
