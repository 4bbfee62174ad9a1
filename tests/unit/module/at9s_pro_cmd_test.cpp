// Command mapping: stick calibration in single precision, dead band, clamp, the stop and
// lockoutput latches driven by switch C and the link state, `start`, and null arguments.
#include "module/at9s_pro_cmd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The values index the pointer array in one_stick and the value array in mapped, so all three must
// keep the same order.
enum Stick { kLeftX, kLeftY, kRightX, kRightY };

// Fields not named here stay zero from the value-initialisation. The defaults, link up and switch
// C up, leave both latches released.
DEVICE_AT9S_t record(float l_x, float l_y, float r_x, float r_y, bool online = true,
                     COMP_AT9S_CMD_SwitchPos_t key_c = AT9S_CMD_SW_UP) {
  DEVICE_AT9S_t rc{};
  rc.online = online;
  rc.data.ch_l_x = l_x;
  rc.data.ch_l_y = l_y;
  rc.data.ch_r_x = r_x;
  rc.data.ch_r_y = r_y;
  rc.data.key_C = key_c;
  return rc;
}

// Every stick at its centre count (throttle at the bottom), one stick at `count`.
DEVICE_AT9S_t one_stick(Stick s, float count, bool online = true) {
  // These four counts each map to 0, so only the stick under test can give a non-zero output.
  DEVICE_AT9S_t rc = record(902.5f, 178.0f, 903.0f, 914.5f, online);
  float *f[] = {&rc.data.ch_l_x, &rc.data.ch_l_y, &rc.data.ch_r_x, &rc.data.ch_r_y};
  *f[s] = count;
  return rc;
}

float mapped(const COMP_AT9S_CMD_t &c, Stick s) {
  const float v[] = {c.ch_l_x, c.ch_l_y, c.ch_r_x, c.ch_r_y};
  return v[s];
}

// Starts from a zeroed command each time, so no latch carries over between calls. Tests of the
// latches keep their own record instead.
COMP_AT9S_CMD_t map(const DEVICE_AT9S_t &rc) {
  COMP_AT9S_CMD_t c{};
  EXPECT_EQ(COMP_AT9S_CMD_ParseRc(&rc, &c), 0);
  return c;
}

TEST(CommandMapping, SticksMapFromTheirEndPointsWithDeadBandAndClamp) {
  struct Case {
    Stick stick;
    float count;
    float want;
  };
  const Case cases[] = {
      // End points and centres.
      {kLeftX, 209.0f, -1.0f},
      {kLeftX, 902.5f, 0.0f},
      {kLeftX, 1596.0f, 1.0f},
      {kLeftY, 178.0f, 0.0f},
      {kLeftY, 1555.0f, 1.0f},
      {kRightX, 210.0f, -1.0f},
      {kRightX, 903.0f, 0.0f},
      {kRightX, 1596.0f, 1.0f},
      {kRightY, 221.0f, -1.0f},
      {kRightY, 914.5f, 0.0f},
      {kRightY, 1608.0f, 1.0f},
      // Beyond the end points: clamped.
      {kLeftX, 0.0f, -1.0f},
      {kLeftX, 2047.0f, 1.0f},
      {kLeftY, 2047.0f, 1.0f},
      {kRightX, 2047.0f, 1.0f},
      {kRightY, 0.0f, -1.0f},
      // Throttle below its bottom count: within the dead band down to 110, negative below.
      {kLeftY, 177.0f, 0.0f},
      {kLeftY, 110.0f, 0.0f},
      // Small deflections from the centre stay inside the dead band.
      {kRightX, 903.0f + 34.0f, 0.0f},
      {kRightX, 903.0f - 34.0f, 0.0f},
  };
  // The comparison is exact, which the clamp, the dead band and the end points allow. For example,
  // throttle 110 gives (110 - 178) / 1377 = -0.0494, inside the band, and right X 937 gives 727 *
  // 2 / 1386 - 1 = 0.0491, also inside; both become exactly 0.
  for (const Case &k : cases) {
    EXPECT_EQ(mapped(map(one_stick(k.stick, k.count)), k.stick), k.want)
        << "stick " << k.stick << " count " << k.count;
  }

  // (100 - 178) / 1377 = -0.0566 is past the dead band and comes through negative: the throttle is
  // not cut off at zero.
  const float low = mapped(map(one_stick(kLeftY, 100.0f)), kLeftY);
  EXPECT_LT(low, 0.0f);
  EXPECT_NEAR(low, -0.0566f, 1e-4f);
}

TEST(CommandMapping, ScalingIsSingleOffsetDoubleDivideSubtractInThatOrder) {
  // Counts off the grid of exact results, where a different order or double precision rounds
  // differently somewhere in the set.
  int differs_from_double = 0;
  // The range keeps all four sticks clear of the dead band and the clamp, so the bare formula is
  // the whole result. The tightest cases are right Y at 960, about 0.066, and the throttle near
  // 1550, about 0.996.
  for (float c = 960.0f; c < 1550.0f; c += 0.37f) {
    const COMP_AT9S_CMD_t m = map(record(c, c, c, c));
    // Float literals keep these expressions in single precision. Regrouping them, such as folding
    // 2 / 1387 into one factor, can change the last bit and fail the exact comparison.
    const float want_lx = (c - 209.0f) * 2.0f / 1387.0f - 1.0f;
    const float want_ly = (c - 178.0f) / 1377.0f;
    const float want_rx = (c - 210.0f) * 2.0f / 1386.0f - 1.0f;
    const float want_ry = (c - 221.0f) * 2.0f / 1387.0f - 1.0f;
    ASSERT_EQ(m.ch_l_x, want_lx) << c;
    ASSERT_EQ(m.ch_l_y, want_ly) << c;
    ASSERT_EQ(m.ch_r_x, want_rx) << c;
    ASSERT_EQ(m.ch_r_y, want_ry) << c;
    // The same formula in double, rounded to float only at the end. At least one count must come
    // out different, or the loop would accept a double-precision mapping as well.
    const double d = (double{c} - 209.0) * 2.0 / 1387.0 - 1.0;
    if (static_cast<float>(d) != m.ch_l_x) ++differs_from_double;
  }
  // The check above can tell the two apart.
  EXPECT_GT(differs_from_double, 0);
}

TEST(CommandMapping, DeadBandIncludesItsEdgeAndPassesAnythingBeyond) {
  // Throttle counts around the band's edges, found by stepping through the floats.
  const auto throttle = [](float c) { return (c - 178.0f) / 1377.0f; };
  bool found_edge = false;
  // The lower edge is near 178 - 0.05 * 1377 = 109.15. Stepping through each float in this narrow
  // window finds counts whose quotient is exactly -0.05f.
  for (float c = 109.14f; c < 109.16f; c = std::nextafter(c, 200.0f)) {
    if (throttle(c) == -0.05f) {
      found_edge = true;
      EXPECT_EQ(mapped(map(one_stick(kLeftY, c)), kLeftY), 0.0f) << c;
    }
  }
  // Without this the loop could miss the edge and pass with nothing checked.
  EXPECT_TRUE(found_edge);

  // The last count inside +0.05 maps to 0; the next one up passes its value unchanged.
  float c = 246.8f;
  // Starts just below the upper edge, near 178 + 68.85 = 246.85, and stops when the next float
  // would leave the band. c is then the last count inside and the one after it the first outside.
  while (throttle(std::nextafter(c, 300.0f)) <= 0.05f)
    c = std::nextafter(c, 300.0f);
  EXPECT_EQ(mapped(map(one_stick(kLeftY, c)), kLeftY), 0.0f);
  const float above = std::nextafter(c, 300.0f);
  EXPECT_EQ(mapped(map(one_stick(kLeftY, above)), kLeftY), throttle(above));
  EXPECT_GT(throttle(above), 0.05f);

  // 0.0501 passes.
  const float c0501 = 178.0f + 0.0501f * 1377.0f;
  EXPECT_NEAR(mapped(map(one_stick(kLeftY, c0501)), kLeftY), 0.0501f, 1e-6f);
}

// Switch C down or unreadable sets stop, middle sets lockoutput, and neither clears the other
// latch. A lost link sets lockoutput without consulting the switch. Only switch C up with the link
// online releases both.
TEST(CommandMapping, SwitchCAndTheLinkDriveTheLatches) {
  // online and key_c are the input of a step; stop and lockoutput are the latches expected after
  // it.
  struct Step {
    bool online;
    COMP_AT9S_CMD_SwitchPos_t key_c;
    bool stop, lockoutput;
  };
  struct Sequence {
    const char *name;
    std::vector<Step> steps;
  };
  const Sequence sequences[] = {
      {"down, middle, up",
       {{true, AT9S_CMD_SW_DOWN, true, false},
        {true, AT9S_CMD_SW_MID, true, true},
        {true, AT9S_CMD_SW_UP, false, false}}},
      {"middle, down keeps the lock",
       {{true, AT9S_CMD_SW_MID, false, true}, {true, AT9S_CMD_SW_DOWN, true, true}}},
      {"an unreadable switch stops",
       {{true, AT9S_CMD_SW_UP, false, false}, {true, AT9S_CMD_SW_ERR, true, false}}},
      {"a lost link locks and leaves stop alone, even with switch C up",
       {{false, AT9S_CMD_SW_UP, false, true},
        {true, AT9S_CMD_SW_DOWN, true, true},
        {false, AT9S_CMD_SW_UP, true, true},
        {false, AT9S_CMD_SW_MID, true, true},
        {true, AT9S_CMD_SW_UP, false, false}}},
      {"middle again after release",
       {{true, AT9S_CMD_SW_UP, false, false},
        {true, AT9S_CMD_SW_MID, false, true},
        {true, AT9S_CMD_SW_MID, false, true},
        {true, AT9S_CMD_SW_UP, false, false}}},
  };
  for (const Sequence &s : sequences) {
    // One record runs through a whole sequence, because each result depends on the steps before
    // it. In the lost-link sequence, the second step expects lockoutput still set from the first,
    // although the link is back and the switch is down.
    COMP_AT9S_CMD_t c{};  // zero at start, as the thread's static record
    int n = 0;
    for (const Step &st : s.steps) {
      const DEVICE_AT9S_t rc = record(902.5f, 178.0f, 903.0f, 914.5f, st.online, st.key_c);
      ASSERT_EQ(COMP_AT9S_CMD_ParseRc(&rc, &c), 0);
      EXPECT_EQ(c.stop, st.stop) << s.name << ", step " << n;
      EXPECT_EQ(c.lockoutput, st.lockoutput) << s.name << ", step " << n;
      EXPECT_EQ(c.online, st.online) << s.name << ", step " << n;
      EXPECT_EQ(c.mode, 0) << s.name << ", step " << n;
      ++n;
    }
  }
}

// A lost link neither zeroes nor freezes the sticks, so their values alone do not reveal it;
// online does.
TEST(CommandMapping, SticksAreStillScaledWhileOffline) {
  const COMP_AT9S_CMD_t c = map(record(1596.0f, 1555.0f, 210.0f, 221.0f, false));
  EXPECT_EQ(c.ch_l_x, 1.0f);
  EXPECT_EQ(c.ch_l_y, 1.0f);
  EXPECT_EQ(c.ch_r_x, -1.0f);
  EXPECT_EQ(c.ch_r_y, -1.0f);
  EXPECT_FALSE(c.online);
}

// The test is on raw counts, not mapped values: the row of low end points, 209, 178, 210 and 221,
// must not start although its throttle maps to 0.
TEST(CommandMapping, StartOnlyWhenAllFourRawCountsAreZero) {
  struct Case {
    float l_x, l_y, r_x, r_y;
    bool start;
  };
  const Case cases[] = {
      {0, 0, 0, 0, true},
      {1, 0, 0, 0, false},
      {0, 1, 0, 0, false},
      {0, 0, 1, 0, false},
      {0, 0, 0, 1, false},
      {209, 178, 210, 221, false},
      {902.5f, 178, 903, 914.5f, false},
  };
  for (const Case &k : cases) {
    // Switch C, key_A and the left knob are given non-zero or varying values to show that they
    // have no say in start.
    for (COMP_AT9S_CMD_SwitchPos_t key_c : {AT9S_CMD_SW_ERR, AT9S_CMD_SW_UP, AT9S_CMD_SW_MID}) {
      DEVICE_AT9S_t rc = record(k.l_x, k.l_y, k.r_x, k.r_y, true, key_c);
      rc.data.key_A = AT9S_CMD_SW_DOWN;
      rc.data.knob_left = 5.0f;
      EXPECT_EQ(map(rc).start, k.start) << k.l_x << " " << k.l_y << " " << k.r_x << " " << k.r_y;
    }
  }
}

TEST(CommandMapping, ANullArgumentReturnsMinusOneAndWritesNothing) {
  COMP_AT9S_CMD_t c;
  // Filling the bytes, padding included, gives memcmp a known pattern, so a write to any part of
  // the record shows.
  std::memset(&c, 0x5A, sizeof c);
  COMP_AT9S_CMD_t before;
  std::memcpy(&before, &c, sizeof c);
  const DEVICE_AT9S_t rc = record(0, 0, 0, 0, false);
  EXPECT_EQ(COMP_AT9S_CMD_ParseRc(nullptr, &c), -1);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
  EXPECT_EQ(COMP_AT9S_CMD_ParseRc(&rc, nullptr), -1);
  EXPECT_EQ(COMP_AT9S_CMD_ParseRc(nullptr, nullptr), -1);
}

}  // namespace
