#include "filter.h"

#include <cmath>

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kSqrt2 = 1.4142135f;  // 2 cos(pi/4), the Butterworth damping term
}  // namespace

void LowPassFilter2p_Init(LowPassFilter2p_t *f, float sample_freq, float cutoff_freq) {
  if (f == nullptr) return;

  f->cutoff_freq = cutoff_freq;
  f->delay_element_1 = 0.0f;
  f->delay_element_2 = 0.0f;

  if (!(cutoff_freq > 0.0f)) {
    // Pass-through: the output is the intermediate value, which is the sample.
    f->b0 = 1.0f;
    f->b1 = 0.0f;
    f->b2 = 0.0f;
    f->a1 = 0.0f;
    f->a2 = 0.0f;
    return;
  }

  const float fr = sample_freq / cutoff_freq;
  const float ohm = std::tan(kPi / fr);
  const float c = ohm * ohm + (kSqrt2 * ohm + 1.0f);
  f->b0 = ohm * ohm / c;
  f->b1 = 2.0f * f->b0;
  f->b2 = f->b0;
  f->a1 = 2.0f * (ohm * ohm - 1.0f) / c;
  f->a2 = (ohm * ohm + (1.0f - kSqrt2 * ohm)) / c;
}

float LowPassFilter2p_Apply(LowPassFilter2p_t *f, float sample) {
  if (f == nullptr) return 0.0f;

  float w = (sample - f->delay_element_1 * f->a1) - f->delay_element_2 * f->a2;
  if (!std::isfinite(w)) {
    // An overflowed intermediate value would stay in the state for ever; restart from the sample
    // instead. A NaN sample is left to propagate, so that it is visible downstream.
    // An infinity held in the state can also meet another one (two infinite samples in a row) or
    // a zero coefficient (the pass-through) and give NaN although no NaN came in. Left alone,
    // that NaN would sit in the state for good; it is an overflow like the one above, so it
    // restarts from the sample too. A NaN that did come in, now or earlier, still propagates.
    if (std::isinf(w) || (!std::isnan(sample) && !std::isnan(f->delay_element_1) &&
                          !std::isnan(f->delay_element_2))) {
      w = sample;
    }
  }

  const float output = (f->b0 * w + f->delay_element_1 * f->b1) + f->delay_element_2 * f->b2;
  f->delay_element_2 = f->delay_element_1;
  f->delay_element_1 = w;
  return output;
}

float LowPassFilter2p_Reset(LowPassFilter2p_t *f, float sample) {
  if (f == nullptr) return 0.0f;

  // Steady-state intermediate value for a constant input: the DC gain of the feed-forward part
  // is b0 + b1 + b2.
  float v = sample / ((f->b0 + f->b1) + f->b2);
  if (!std::isfinite(v)) v = sample;
  f->delay_element_1 = v;
  f->delay_element_2 = v;
  return LowPassFilter2p_Apply(f, sample);
}
