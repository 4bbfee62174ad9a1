// PID controller: proportional term on the scaled error, integral with a saturation-aware commit
// rule, derivative on the scaled, low-pass-filtered feedback, symmetric output clamp. Non-finite
// inputs never reach the state: the controller then repeats its last output.
#pragma once

#include <cstdint>

#include "filter.h"

enum KPID_Mode_t {
  KPID_MODE_NO_D = 0,    // no derivative term
  KPID_MODE_CALC_D = 1,  // derivative of the filtered, scaled feedback
  KPID_MODE_SET_D = 2,   // derivative supplied by the caller as fb_dot
};

// Owned by the caller and read on every call, never copied.
struct KPID_Params_t {
  float k;  // common gain on error and feedback
  float p;
  float i;
  float d;
  float i_limit;        // bound on |integral state| (before multiplication by i)
  float out_limit;      // bound on |output|; <= 0.000001 means unclamped
  float d_cutoff_freq;  // Hz, feedback filter for the derivative; <= 0 is a pass-through
  float range;          // period of circular errors; <= 0 for a plain difference
};

struct KPID_t {
  KPID_Mode_t mode;
  const KPID_Params_t *param;
  float dt_min;  // 1 / sample_freq, the smallest interval used for the derivative
  float i;       // integral state
  struct {
    float pout;
    float iout;
    float dout;
  } out;  // the three terms of the last computation
  struct {
    float err;   // unscaled error
    float k_fb;  // filtered scaled feedback
    float out;   // last output
  } last;
  LowPassFilter2p_t dfilter;
};

// 0, or -1 for a null pid, a non-finite gain or limit, or a sample_freq whose reciprocal is not
// finite. Ends with PID_Reset.
int8_t PID_Init(KPID_t *pid, KPID_Mode_t mode, float sample_freq, const KPID_Params_t *param);

// One controller step; dt is the interval in seconds since the previous one.
float PID_Calc(KPID_t *pid, float sp, float fb, float fb_dot, float dt);

// Clears the integral, the last values and the derivative filter; 0, or -1 for a null pid.
int8_t PID_Reset(KPID_t *pid);
