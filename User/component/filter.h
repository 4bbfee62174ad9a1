// Second-order Butterworth low-pass filter: a biquad from the bilinear transform, run in direct
// form II. A cut-off of zero or less (or NaN) makes it a pass-through.
#pragma once

struct LowPassFilter2p_t {
  float cutoff_freq;  // Hz
  float a1;
  float a2;
  float b0;
  float b1;
  float b2;
  float delay_element_1;  // last intermediate value
  float delay_element_2;  // second-to-last intermediate value
};

// sample_freq is the rate in Hz at which samples will be applied. Clears the state.
void LowPassFilter2p_Init(LowPassFilter2p_t *f, float sample_freq, float cutoff_freq);

// One filter step; returns the filtered value (0 for a null filter).
float LowPassFilter2p_Apply(LowPassFilter2p_t *f, float sample);

// Presets the state to the steady state of a constant `sample`, then applies `sample` once and
// returns that output (0 for a null filter).
float LowPassFilter2p_Reset(LowPassFilter2p_t *f, float sample);
