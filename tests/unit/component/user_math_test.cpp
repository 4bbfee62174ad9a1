/*
 * Checks the scalar maths helpers against tables of inputs and exact float results. Most cases sit
 * on a boundary: half a period, a sum equal to the range, crossed or negative limits, zero and
 * NaN. The results are compared without tolerance, so a change in rounding or in the order of
 * operations can fail a test; the inverse square root is also swept for its relative error.
 */
#include "user_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(InvSqrt, GivesTheBitMethodsExactResults) {
  struct Case {
    float x;
    float expected;
  };
  const Case cases[] = {
      {1.0f, 0.99999565f},
      {4.0f, 0.49999782f},
      {2.0f, 0.70710665f},
      {0.0f, 2.9726629e19f},  // finite, so a zero vector normalises to zero
  };
  for (const Case &c : cases) {
    EXPECT_EQ(InvSqrt(c.x), c.expected) << "x = " << c.x;
  }
  // A negative input gives positive infinity rather than NaN, so a caller cannot detect it with
  // isnan.
  EXPECT_EQ(InvSqrt(-1.0f), kInf);
}

TEST(InvSqrt, StaysWithinFivePartsPerMillionOverTheWholeRange) {
  // Log-spaced over many decades, with mantissas that do not repeat from decade to decade.
  double worst = 0.0;
  // The factor 1.0137 gives about ten thousand points over the sixty decades.
  for (double x = 1e-30; x < 1e30; x *= 1.0137) {
    const float xf = static_cast<float>(x);
    // Uses the value after rounding to float, so that rounding is not counted as an error of
    // InvSqrt.
    const double exact = 1.0 / std::sqrt(static_cast<double>(xf));
    const double rel = std::fabs(static_cast<double>(InvSqrt(xf)) - exact) / exact;
    worst = std::fmax(worst, rel);
  }
  EXPECT_LT(worst, 4.8e-6);
  EXPECT_GT(worst, 4.0e-6);  // two Newton steps, not an exact square root
}

// A difference beyond half the range is moved by one range: 0.1 - 6.2 = -6.1 becomes 0.183. With
// 10 the result, 3.717, is still above half a turn because only one turn is taken off. A zero,
// negative or NaN range gives the plain difference.
TEST(CircleError, WrapsByAtMostOnePeriodWithStrictBounds) {
  struct Case {
    float sp, fb, range, expected;
  };
  const Case cases[] = {
      {0.1f, 6.2f, kTwoPi, 0.18318558f},
      {3.0f, -3.0f, kTwoPi, -0.28318548f},
      {kPi, 0.0f, kTwoPi, kPi},  // exactly half a period is not wrapped
      {-kPi, 0.0f, kTwoPi, -kPi},
      {10.0f, 0.0f, kTwoPi, 3.7168145f},  // one period removed only
      {0.1f, 6.2f, 0.0f, 0.1f - 6.2f},
      {0.1f, 6.2f, -1.0f, 0.1f - 6.2f},
      {0.1f, 6.2f, kNaN, 0.1f - 6.2f},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CircleError(c.sp, c.fb, c.range), c.expected)
        << c.sp << " - " << c.fb << " on " << c.range;
  }
}

// A negative limit crosses the bounds, and the lower one, -limit, wins. With limit -1, 0.5 is
// below +1 and above -1, and the result is +1.
TEST(AbsClip, ClampsSymmetricallyAndPassesNaN) {
  struct Case {
    float in, limit, expected;
  };
  const Case cases[] = {
      {2.0f, 1.0f, 1.0f},  {-2.0f, 1.0f, -1.0f}, {0.5f, 1.0f, 0.5f},   {-1.0f, 1.0f, -1.0f},
      {0.5f, -1.0f, 1.0f}, {-3.0f, -1.0f, 1.0f}, {2.0f, -1.0f, -1.0f},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AbsClip(c.in, c.limit), c.expected) << c.in << " within " << c.limit;
  }
  // NaN fails both comparisons and so comes out unchanged.
  EXPECT_TRUE(std::isnan(AbsClip(kNaN, 1.0f)));
}

TEST(CircleAdd, WrapsIntoOnePeriod) {
  struct Case {
    float origin, delta, range, expected;
  };
  const Case cases[] = {
      {6.0f, 0.5f, kTwoPi, 0.21681452f},
      {kPi, kPi, 2.0f * kPi, 0.0f},  // a sum equal to the range wraps to 0
      {0.5f, -1.0f, kTwoPi, -0.5f + kTwoPi},
      {0.5f, -0.5f, kTwoPi, 0.0f},  // 0 is inside the period: not wrapped up to the range
      {6.0f, 0.5f, 0.0f, 6.5f},
  };
  for (const Case &c : cases) {
    // CircleAdd changes its operand in place, so each case works on a copy of the constant table
    // entry.
    float v = c.origin;
    CircleAdd(&v, c.delta, c.range);
    EXPECT_EQ(v, c.expected) << c.origin << " + " << c.delta << " on " << c.range;
  }
}

TEST(SmallHelpers, BehaveAsDocumented) {
  float v = 5.0f;
  Clip(&v, 2.0f, 1.0f);
  EXPECT_EQ(v, 2.0f);  // min wins when the bounds cross
  v = -5.0f;
  Clip(&v, 2.0f, 1.0f);
  EXPECT_EQ(v, 2.0f);
  v = 0.5f;
  Clip(&v, -1.0f, 1.0f);
  EXPECT_EQ(v, 0.5f);
  v = 3.0f;
  Clip(&v, -1.0f, 1.0f);
  EXPECT_EQ(v, 1.0f);

  // Negative input gives 0, not -1: the result tells positive from everything else.
  EXPECT_EQ(Sign(-3.0f), 0.0f);
  EXPECT_EQ(Sign(0.0f), 0.0f);
  EXPECT_EQ(Sign(kNaN), 0.0f);
  EXPECT_EQ(Sign(0.25f), 1.0f);

  EXPECT_EQ(fAbs(-2.5f), 2.5f);
  EXPECT_EQ(fAbs(2.5f), 2.5f);
  // -0.0 compares equal to 0, so only the sign bit shows whether it was cleared.
  EXPECT_FALSE(std::signbit(fAbs(-0.0f)));

  v = 1.0f;
  CircleReverse(&v);
  EXPECT_EQ(v, kTwoPi - 1.0f);

  MoveVector_t mv = {1.0f, -2.0f, 3.0f};
  ResetMoveVector(&mv);
  EXPECT_EQ(mv.vx, 0.0f);
  EXPECT_EQ(mv.vy, 0.0f);
  EXPECT_EQ(mv.wz, 0.0f);
}

// At a table speed the radius is ignored, as 15 m/s with radius 123 shows. Without the 17 mm flag
// 15 m/s is not in the table, so the wheel formula applies: 15 / (2 * pi * 0.03) * 60 = 4774.65.
TEST(CalculateRpm, UsesTheFixedTableThenTheWheelFormula) {
  struct Case {
    float speed, radius;
    bool is17mm;
    float expected;
  };
  const Case cases[] = {
      {0.0f, 0.03f, true, 0.0f},         {15.0f, 123.0f, true, 4670.0f},
      {18.0f, 0.03f, true, 5200.0f},     {30.0f, 0.03f, true, 7350.0f},
      {10.0f, 0.03f, false, 4450.0f},    {16.0f, 0.03f, false, 5800.0f},
      {15.0f, 0.03f, false, 4774.6484f},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CalculateRpm(c.speed, c.radius, c.is17mm), c.expected)
        << c.speed << " m/s, 17 mm: " << c.is17mm;
  }
}

}  // namespace
