/*
 * Drives a two-pole low-pass filter one sample at a time and checks its coefficients, its outputs
 * and the two delay elements it keeps between calls. The filter is initialised first, because the
 * coefficients come from the sample and cut-off frequencies; each later call reads and updates the
 * same state. The first tests cover normal use, pass-through and presetting, and the later ones
 * show what non-finite values do to the stored state and how null is handled.
 */
#include "filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

LowPassFilter2p_t MakeFilter(float sample_freq, float cutoff_freq) {
  LowPassFilter2p_t f;
  LowPassFilter2p_Init(&f, sample_freq, cutoff_freq);
  return f;
}

TEST(LowPassFilter2p, ButterworthCoefficientsHaveUnityDcGain) {
  const LowPassFilter2p_t f = MakeFilter(1000.0f, 30.0f);
  EXPECT_EQ(f.cutoff_freq, 30.0f);
  EXPECT_NEAR(f.b0, 0.00782, 5e-6);
  EXPECT_NEAR(f.b1, 0.01564, 5e-6);
  EXPECT_NEAR(f.b2, 0.00782, 5e-6);
  EXPECT_NEAR(f.a1, -1.73473, 5e-6);
  EXPECT_NEAR(f.a2, 0.76601, 5e-6);
  // At DC the gain is the sum of the b terms over 1 + a1 + a2. Both come to about 0.03128 here, so
  // a constant input leaves at its own value.
  EXPECT_NEAR((f.b0 + f.b1) + f.b2, (1.0f + f.a1) + f.a2, 1e-6);
  EXPECT_EQ(f.delay_element_1, 0.0f);
  EXPECT_EQ(f.delay_element_2, 0.0f);
}

TEST(LowPassFilter2p, StepResponseOvershootsLikeButterworthAndSettles) {
  LowPassFilter2p_t f = MakeFilter(1000.0f, 30.0f);
  float peak = 0.0f;
  float out = 0.0f;
  for (int n = 0; n < 1000; ++n) {
    out = LowPassFilter2p_Apply(&f, 1.0f);
    peak = std::fmax(peak, out);
  }
  // A continuous two-pole Butterworth overshoots a step by exp(-pi), about 4.3 %; the sampled
  // filter peaks at nearly the same height.
  EXPECT_NEAR(peak, 1.044, 0.001);
  EXPECT_NEAR(out, 1.0, 1e-5);
}

TEST(LowPassFilter2p, NonPositiveOrNaNCutoffPassesSamplesThrough) {
  for (const float cutoff : {0.0f, -5.0f, kNaN}) {
    LowPassFilter2p_t f = MakeFilter(1000.0f, cutoff);
    // The samples share one filter, so 0.1 right after 1e30 comes back exact only if no history is
    // mixed in.
    for (const float s : {1.0f, -3.5f, 1e30f, 0.1f}) {
      EXPECT_EQ(LowPassFilter2p_Apply(&f, s), s) << "cut-off " << cutoff;
    }
    EXPECT_EQ(LowPassFilter2p_Reset(&f, 7.25f), 7.25f) << "cut-off " << cutoff;
  }
}

TEST(LowPassFilter2p, ResetPresetsTheSteadyStateOfTheSample) {
  LowPassFilter2p_t f = MakeFilter(1000.0f, 20.0f);
  LowPassFilter2p_Apply(&f, -40.0f);  // some history that the reset must discard
  EXPECT_NEAR(LowPassFilter2p_Reset(&f, 5.0f), 5.0, 5e-6);
  for (int n = 0; n < 200; ++n) {
    // A preset that matched only the first output would drift here, since each step feeds the
    // delay elements back.
    ASSERT_NEAR(LowPassFilter2p_Apply(&f, 5.0f), 5.0, 5e-6) << "step " << n;
  }
}

TEST(LowPassFilter2p, InitClearsTheState) {
  LowPassFilter2p_t f = MakeFilter(1000.0f, 30.0f);
  // Gives the filter a non-zero state, so the zeros below must come from the second init.
  LowPassFilter2p_Reset(&f, 3.0f);
  LowPassFilter2p_Init(&f, 1000.0f, 30.0f);
  EXPECT_EQ(f.delay_element_1, 0.0f);
  EXPECT_EQ(f.delay_element_2, 0.0f);
  EXPECT_EQ(LowPassFilter2p_Apply(&f, 0.0f), 0.0f);
}

TEST(LowPassFilter2p, InfiniteIntermediateValueRestartsFromTheSample) {
  for (const float bad : {kInf, -kInf}) {
    LowPassFilter2p_t f = MakeFilter(1000.0f, 30.0f);
    LowPassFilter2p_Reset(&f, 0.5f);
    EXPECT_TRUE(std::isinf(LowPassFilter2p_Apply(&f, bad)));
    // The infinity leaves the two delay elements one step at a time.
    EXPECT_TRUE(std::isinf(LowPassFilter2p_Apply(&f, 1.0f)));
    EXPECT_EQ(f.delay_element_1, 1.0f);  // replaced by the sample, not left infinite
    // The infinity has now moved to the second delay element and still reaches the output; after
    // this step both elements hold 1 and the next output is finite.
    EXPECT_TRUE(std::isinf(LowPassFilter2p_Apply(&f, 1.0f)));
    EXPECT_EQ(f.delay_element_1, 1.0f);
    EXPECT_EQ(f.delay_element_2, 1.0f);
    const float out = LowPassFilter2p_Apply(&f, 1.0f);
    EXPECT_TRUE(std::isfinite(out));
    for (int n = 0; n < 1000; ++n)
      LowPassFilter2p_Apply(&f, 1.0f);
    EXPECT_NEAR(LowPassFilter2p_Apply(&f, 1.0f), 1.0, 1e-5);
  }
}

TEST(LowPassFilter2p, InfinitiesMeetingInTheStateDoNotLeaveANaNBehind) {
  // Two infinities in the state, or one against a pass-through's zero coefficients, give an
  // intermediate NaN although no NaN came in; the filter must still come back.
  struct Case {
    float cutoff;
    float bad[2];
    // Tells how many entries of bad are fed in, so the 0.0f in the one-entry case is never
    // applied.
    int bad_count;
  };
  const Case cases[] = {
      {30.0f, {kInf, kInf}, 2}, {30.0f, {-kInf, -kInf}, 2}, {30.0f, {kInf, -kInf}, 2},
      {0.0f, {kInf, 0.0f}, 1},  {0.0f, {-kInf, kInf}, 2},
  };
  for (const Case &c : cases) {
    LowPassFilter2p_t f = MakeFilter(1000.0f, c.cutoff);
    for (int n = 0; n < c.bad_count; ++n)
      LowPassFilter2p_Apply(&f, c.bad[n]);
    float out = 0.0f;
    // Two steps push the bad values out of the two delay elements, so the third output has to be
    // finite.
    for (int n = 0; n < 3; ++n)
      out = LowPassFilter2p_Apply(&f, 1.0f);
    EXPECT_TRUE(std::isfinite(out)) << "cut-off " << c.cutoff << ", " << c.bad_count << " bad";
    EXPECT_TRUE(std::isfinite(f.delay_element_1) && std::isfinite(f.delay_element_2));
    for (int n = 0; n < 1000; ++n)
      out = LowPassFilter2p_Apply(&f, 1.0f);
    EXPECT_NEAR(out, 1.0, 1e-5) << "cut-off " << c.cutoff << ", " << c.bad_count << " bad";
  }
}

// Unlike an infinity, a NaN that came in as a sample is kept: it feeds back through the delay
// elements, and finite samples do not clear it.
TEST(LowPassFilter2p, NaNSamplePropagatesIntoTheState) {
  LowPassFilter2p_t f = MakeFilter(1000.0f, 30.0f);
  EXPECT_TRUE(std::isnan(LowPassFilter2p_Apply(&f, kNaN)));
  EXPECT_TRUE(std::isnan(f.delay_element_1));
  EXPECT_TRUE(std::isnan(LowPassFilter2p_Apply(&f, 1.0f)));
  EXPECT_TRUE(std::isnan(f.delay_element_1));  // not restarted from the finite sample
  for (int n = 0; n < 10; ++n)
    LowPassFilter2p_Apply(&f, 1.0f);
  EXPECT_TRUE(std::isnan(f.delay_element_1));
}

TEST(LowPassFilter2p, NullFilterYieldsZero) {
  LowPassFilter2p_Init(nullptr, 1000.0f, 30.0f);
  // A null filter gives 0, not the sample, so it does not act as a pass-through.
  EXPECT_EQ(LowPassFilter2p_Apply(nullptr, 3.0f), 0.0f);
  EXPECT_EQ(LowPassFilter2p_Reset(nullptr, 3.0f), 0.0f);
}

}  // namespace
