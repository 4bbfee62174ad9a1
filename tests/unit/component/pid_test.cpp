/*
 * Runs a PID controller through its init, calculation and reset calls and compares outputs, stored
 * terms and state with values worked out by hand. A small wrapper ties each controller to its own
 * parameter block, which the controller reads through a pointer at every calculation.
 * Initialisation must succeed before a calculation, and each calculation builds on the integral,
 * the last feedback and the last output left by the one before. Bad input is checked by comparing
 * the whole controller byte by byte.
 */
#include "pid.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kTwoPi = 6.2831855f;

// A controller bound to its own parameter block; the block stays writable because the
// controller reads it on every call.
struct Controller {
  // The controller stores the address of this member, so a copied Controller would still read the
  // parameters of the one it was copied from.
  KPID_Params_t param{};
  KPID_t pid{};

  explicit Controller(const KPID_Params_t &p, KPID_Mode_t mode = KPID_MODE_NO_D,
                      float sample_freq = 1000.0f)
      : param(p) {
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_EQ(PID_Init(&pid, mode, sample_freq, &param), 0);
  }
  // The default interval of 1 ms equals the sample period at the default 1000 Hz.
  float Calc(float sp, float fb, float fb_dot = 0.0f, float dt = 0.001f) {
    return PID_Calc(&pid, sp, fb, fb_dot, dt);
  }
};

//                    k     p     i     d     i_limit out_limit cutoff range
KPID_Params_t Gains(float k, float p, float i, float d, float i_limit, float out_limit,
                    float d_cutoff = 0.0f, float range = 0.0f) {
  // The values are matched by position, so reordering the fields of KPID_Params_t would silently
  // swap gains and limits.
  return {k, p, i, d, i_limit, out_limit, d_cutoff, range};
}

// Compares padding and NaN patterns too, which a field-by-field test would miss or misjudge. The
// snapshot must therefore be taken with memcpy, as assignment need not copy padding.
bool SameBytes(const KPID_t &a, const KPID_t &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(PID_Init, StoresTheStepAndStartsFromZero) {
  Controller c(Gains(1, 2, 3, 4, 5, 6, 30.0f), KPID_MODE_CALC_D, 400.0f);
  EXPECT_EQ(c.pid.mode, KPID_MODE_CALC_D);
  EXPECT_EQ(c.pid.param, &c.param);
  // The shortest step is the sample period: 1 / 400 Hz = 2.5 ms.
  EXPECT_EQ(c.pid.dt_min, 1.0f / 400.0f);
  EXPECT_EQ(c.pid.dfilter.cutoff_freq, 30.0f);
  EXPECT_EQ(c.pid.i, 0.0f);
  EXPECT_EQ(c.pid.last.err, 0.0f);
  EXPECT_EQ(c.pid.last.k_fb, 0.0f);
  EXPECT_EQ(c.pid.last.out, 0.0f);
  EXPECT_EQ(c.pid.dfilter.delay_element_1, 0.0f);
}

TEST(PID_Init, RejectsNonFiniteGainsAndLimitsWithoutTouchingTheController) {
  float KPID_Params_t::*const tested[] = {&KPID_Params_t::p, &KPID_Params_t::i, &KPID_Params_t::d,
                                          &KPID_Params_t::i_limit, &KPID_Params_t::out_limit};
  for (auto field : tested) {
    for (const float bad : {kNaN, kInf, -kInf}) {
      KPID_Params_t param = Gains(1, 1, 1, 1, 1, 1);
      param.*field = bad;
      KPID_t pid;
      // A non-zero fill makes a write of 0 visible as well as a write of any other value.
      std::memset(&pid, 0xA5, sizeof pid);
      KPID_t before;
      std::memcpy(&before, &pid, sizeof pid);
      EXPECT_EQ(PID_Init(&pid, KPID_MODE_NO_D, 1000.0f, &param), -1);
      EXPECT_TRUE(SameBytes(pid, before));
    }
  }
}

TEST(PID_Init, LeavesCommonGainCutoffAndRangeUnchecked) {
  // A NaN cut-off makes the filter a pass-through, and CircleError does not wrap on a NaN range,
  // as the filter and maths tests show.
  for (auto field : {&KPID_Params_t::k, &KPID_Params_t::d_cutoff_freq, &KPID_Params_t::range}) {
    KPID_Params_t param = Gains(1, 1, 1, 1, 1, 1);
    param.*field = kNaN;
    KPID_t pid;
    EXPECT_EQ(PID_Init(&pid, KPID_MODE_NO_D, 1000.0f, &param), 0);
  }
}

TEST(PID_Init, RejectsZeroSampleFrequencyAndNullController) {
  const KPID_Params_t param = Gains(1, 1, 1, 1, 1, 1);
  KPID_t pid;
  // Clears the controller so that a field still at zero after the refused init was not written.
  std::memset(&pid, 0, sizeof pid);
  EXPECT_EQ(PID_Init(&pid, KPID_MODE_CALC_D, 0.0f, &param), -1);
  EXPECT_EQ(pid.param, &param);  // the only field written before the frequency test
  EXPECT_EQ(pid.dt_min, 0.0f);
  // KPID_MODE_CALC_D was asked for, so reading the zero-valued mode shows that the mode was not
  // stored.
  EXPECT_EQ(pid.mode, KPID_MODE_NO_D);
  EXPECT_EQ(PID_Init(nullptr, KPID_MODE_NO_D, 1000.0f, &param), -1);
  EXPECT_EQ(PID_Reset(nullptr), -1);
}

// The gain of 2 turns an error of 1 into 2, which a limit of 1 cuts to 1. A limit of 0 or 1e-6
// switches the clamp off, so an error of 50 gives the full 100.
TEST(PID_Calc, ProportionalOutputIsClampedToTheLimit) {
  struct Case {
    float out_limit, sp, fb, expected;
  };
  const Case cases[] = {
      {10.0f, 1.0f, 0.0f, 2.0f},    {1.0f, 1.0f, 0.0f, 1.0f},
      {1.0f, -1.0f, 0.0f, -1.0f},   {0.0f, 50.0f, 0.0f, 100.0f},  // 0: no clamp
      {1e-6f, 50.0f, 0.0f, 100.0f},  // at the threshold: still no clamp
  };
  for (const Case &c : cases) {
    Controller ctl(Gains(1, 2, 0, 0, 0, c.out_limit));
    EXPECT_EQ(ctl.Calc(c.sp, c.fb), c.expected) << "out_limit " << c.out_limit;
  }
}

TEST(PID_Calc, ZeroCommonGainSilencesTheController) {
  // KPID_MODE_SET_D would not be silent here: the caller's derivative is not scaled by the common
  // gain, so 9 * 5 would still give -45.
  for (const KPID_Mode_t mode : {KPID_MODE_NO_D, KPID_MODE_CALC_D}) {
    Controller c(Gains(0, 5, 5, 5, 100, 100, 30.0f), mode);
    for (const float fb : {0.0f, 3.0f, -7.0f, 100.0f}) {
      EXPECT_EQ(c.Calc(1.0f, fb, 9.0f, 0.01f), 0.0f) << "mode " << mode;
    }
  }
}

TEST(PID_Calc, WrapsCircularErrors) {
  Controller c(Gains(2, 1, 0, 0, 0, 10, 0.0f, kTwoPi));
  // 3 - (-3) = 6 is more than half a turn, so one turn is taken off: 6 - 6.2831855 = -0.2831855,
  // then doubled by the common gain.
  EXPECT_EQ(c.Calc(3.0f, -3.0f), 2.0f * -0.28318548f);
  EXPECT_EQ(c.pid.last.err, -0.28318548f);  // kept before the common gain
}

// Each step adds error 1 * 0.5 s = 0.5 to the stored integral to form a candidate. With a limit of
// 0.6 the second candidate, 1.0, is refused, so the state stays at 0.5 and the third step forms
// 1.0 again. Halves are exact in a float, which allows exact comparison.
TEST(PID_Calc, IntegralCommitsOnlyWithinItsLimit) {
  struct Case {
    float i_limit;
    float out_limit;
    std::vector<float> outputs;
    std::vector<float> states;
  };
  const Case cases[] = {
      {10.0f, 10.0f, {0.5f, 1.0f, 1.5f}, {0.5f, 1.0f, 1.5f}},
      // The rejected candidate still drives the output.
      {0.6f, 10.0f, {0.5f, 1.0f, 1.0f}, {0.5f, 0.5f, 0.5f}},
      // Both bounds are inclusive: a candidate or an output exactly at its limit commits.
      {1.0f, 10.0f, {0.5f, 1.0f, 1.5f}, {0.5f, 1.0f, 1.0f}},
      {10.0f, 1.0f, {0.5f, 1.0f, 1.0f}, {0.5f, 1.0f, 1.0f}},
  };
  for (const Case &c : cases) {
    Controller ctl(Gains(1, 0, 1, 0, c.i_limit, c.out_limit));
    for (size_t n = 0; n < c.outputs.size(); ++n) {
      // Must be read before Calc, which may replace the stored integral.
      const float candidate = ctl.pid.i + 0.5f;
      EXPECT_EQ(ctl.Calc(1.0f, 0.0f, 0.0f, 0.5f), c.outputs[n])
          << "limits " << c.i_limit << ", " << c.out_limit << ", step " << n;
      EXPECT_EQ(ctl.pid.i, c.states[n]) << "limits " << c.i_limit << ", " << c.out_limit;
      EXPECT_EQ(ctl.pid.out.iout, candidate);  // unclamped, committed or not
    }
  }
}

TEST(PID_Calc, IntegralFreezesWhileTheOutputSaturates) {
  // The proportional term alone exceeds the limit: the output clamps, the integral holds.
  Controller c(Gains(1, 20, 1, 0, 100, 10));
  EXPECT_EQ(c.Calc(1.0f, 0.0f, 0.0f, 0.5f), 10.0f);
  EXPECT_EQ(c.pid.i, 0.0f);
  // The stored terms keep their unclamped values, 20 and 0.5, although the output was cut to 10.
  EXPECT_EQ(c.pid.out.pout, 20.0f);
  EXPECT_EQ(c.pid.out.iout, 0.5f);
}

// The state moves only for a gain above the threshold, so a negative gain does not accumulate
// either. With -1 each of the five calls starts again from 0 and gives -0.5.
TEST(PID_Calc, TinyIntegralGainNeverChangesTheState) {
  for (const float i : {0.0f, 1e-6f, -1.0f}) {
    Controller c(Gains(1, 1, i, 0, 100, 100));
    for (int n = 0; n < 5; ++n)
      c.Calc(1.0f, 0.0f, 0.0f, 0.5f);
    EXPECT_EQ(c.pid.i, 0.0f) << "i = " << i;
    EXPECT_EQ(c.pid.out.iout, 0.5f * i) << "i = " << i;
  }
}

TEST(PID_Calc, ZeroOutputLimitCommitsOnlyAtAnOutputOfExactlyZero) {
  // Integral and caller-supplied derivative cancel on the first step only.
  Controller c(Gains(1, 0, 1, 1, 100, 0), KPID_MODE_SET_D);
  // Integral 0.5 minus derivative 0.5 gives 0, so the integral commits. The next candidate is 1.0
  // and the output 0.5: a limit of 0 does not clamp it, but it still blocks the commit.
  EXPECT_EQ(c.Calc(1.0f, 0.0f, 0.5f, 0.5f), 0.0f);
  EXPECT_EQ(c.pid.i, 0.5f);
  EXPECT_EQ(c.Calc(1.0f, 0.0f, 0.5f, 0.5f), 0.5f);
  EXPECT_EQ(c.pid.i, 0.5f);
  EXPECT_EQ(c.Calc(1.0f, 0.0f, 0.5f, 0.5f), 0.5f);
}

// The default cut-off of 0 leaves the feedback unfiltered, so differences can be worked out by
// hand. In the last call the derivative is (0.02 - 0.01) / 0.01 = 1 and the integral adds -0.02 *
// 0.01 = -0.0002.
TEST(PID_Calc, ZeroIntervalHoldsTheIntegralAndUsesTheSamplePeriodForTheDerivative) {
  Controller c(Gains(1, 0, 1, 1, 100, 100), KPID_MODE_CALC_D);
  c.Calc(0.0f, 0.0f, 0.0f, 0.0f);
  // Feedback rises 0.01 in zero time: derivative 0.01 / dt_min (1 ms), subtracted.
  EXPECT_NEAR(c.Calc(0.0f, 0.01f, 0.0f, 0.0f), -10.0, 1e-4);
  EXPECT_EQ(c.pid.i, 0.0f);
  // A longer interval than the sample period is used as it is.
  EXPECT_NEAR(c.Calc(0.0f, 0.02f, 0.0f, 0.01f), -1.0 - 0.0002, 1e-5);
}

TEST(PID_Calc, CallerDerivativeIsUsedUnscaledAndUnfiltered) {
  Controller c(Gains(2, 0, 0, 0.5f, 0, 100, 5.0f), KPID_MODE_SET_D);
  // 3 * 0.5 = 1.5 is subtracted from the output; scaling by the common gain would give -3. The
  // stored term keeps the sign it had before the subtraction.
  EXPECT_EQ(c.Calc(0.0f, 0.0f, 3.0f), -1.5f);
  EXPECT_EQ(c.pid.out.dout, 1.5f);
}

// The feedback history is kept current even in modes that do not use it: 2 * 1.5 = 3 passes
// unchanged at a cut-off of 0.
TEST(PID_Calc, FilterRunsInEveryMode) {
  for (const KPID_Mode_t mode : {KPID_MODE_NO_D, KPID_MODE_CALC_D, KPID_MODE_SET_D}) {
    Controller c(Gains(2, 1, 0, 0, 0, 100, 0.0f), mode);
    c.Calc(0.0f, 1.5f);
    EXPECT_EQ(c.pid.dfilter.delay_element_1, 3.0f) << "mode " << mode;
    EXPECT_EQ(c.pid.last.k_fb, 3.0f) << "mode " << mode;
  }
}

TEST(PID_Calc, NonFiniteDerivativeCountsAsZero) {
  // k * fb overflows while k * error does not: the filtered feedback and so the computed
  // derivative are infinite, yet the proportional term still reaches the output.
  Controller c(Gains(5e18f, 1e-38f, 0, 1, 0, 10), KPID_MODE_CALC_D);
  const float out = c.Calc(1.5e20f, 1e20f);
  EXPECT_EQ(c.pid.out.dout, 0.0f);
  EXPECT_NEAR(out, 2.5, 1e-5);
}

TEST(PID_Calc, NonFiniteInputsRepeatTheLastOutputAndChangeNothing) {
  // Index 2 is the caller's derivative. It is rejected when non-finite even though this mode
  // computes its own.
  for (int arg = 0; arg < 4; ++arg) {
    for (const float bad : {kNaN, kInf, -kInf}) {
      Controller c(Gains(1, 2, 1, 0.1f, 10, 10, 30.0f), KPID_MODE_CALC_D);
      const float first = c.Calc(1.0f, 0.2f, 0.0f, 0.01f);
      KPID_t before;
      std::memcpy(&before, &c.pid, sizeof before);
      float in[4] = {1.0f, 0.2f, 0.0f, 0.01f};
      in[arg] = bad;
      EXPECT_EQ(PID_Calc(&c.pid, in[0], in[1], in[2], in[3]), first) << "argument " << arg;
      EXPECT_TRUE(SameBytes(c.pid, before)) << "argument " << arg;
    }
  }
}

TEST(PID_Calc, NonFiniteOutputIsNotReturned) {
  Controller c(Gains(1, 1, 1, 0, 100, 100));
  EXPECT_EQ(c.Calc(2.0f, 0.0f, 0.0f, 0.5f), 3.0f);
  c.param.p = FLT_MAX;  // parameters are read on every call
  // 2 * FLT_MAX overflows, so the call repeats the 3 from before: 2 proportional plus 1 integral.
  EXPECT_EQ(c.Calc(2.0f, 0.0f, 0.0f, 0.5f), 3.0f);
  EXPECT_EQ(c.pid.last.out, 3.0f);
  EXPECT_EQ(c.pid.i, 1.0f);  // an infinite output does not commit the integral
}

TEST(PID_Reset, ClearsStateButKeepsTheTerms) {
  Controller c(Gains(1, 2, 1, 0.1f, 10, 10, 30.0f), KPID_MODE_CALC_D);
  c.Calc(1.0f, 0.3f, 0.0f, 0.01f);
  const float pout = c.pid.out.pout;
  EXPECT_EQ(PID_Reset(&c.pid), 0);
  EXPECT_EQ(c.pid.i, 0.0f);
  EXPECT_EQ(c.pid.last.err, 0.0f);
  EXPECT_EQ(c.pid.last.k_fb, 0.0f);
  EXPECT_EQ(c.pid.last.out, 0.0f);
  EXPECT_EQ(c.pid.dfilter.delay_element_1, 0.0f);
  EXPECT_EQ(c.pid.dfilter.delay_element_2, 0.0f);
  // The terms of the last calculation stay readable after a reset, here 2 * 0.7 = 1.4.
  EXPECT_EQ(c.pid.out.pout, pout);
}

}  // namespace
