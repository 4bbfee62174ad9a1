#include "pid.h"

#include <cmath>

#include "user_math.h"

namespace {
// Gains and limits at or below this count as zero.
constexpr float kEpsilon = 0.000001f;
}  // namespace

int8_t PID_Init(KPID_t *pid, KPID_Mode_t mode, float sample_freq, const KPID_Params_t *param) {
  if (pid == nullptr) return -1;

  if (!std::isfinite(param->p)) return -1;
  if (!std::isfinite(param->i)) return -1;
  if (!std::isfinite(param->d)) return -1;
  if (!std::isfinite(param->i_limit)) return -1;
  if (!std::isfinite(param->out_limit)) return -1;

  const float dt_min = 1.0f / sample_freq;
  pid->param = param;
  if (!std::isfinite(dt_min)) return -1;

  pid->dt_min = dt_min;
  LowPassFilter2p_Init(&pid->dfilter, sample_freq, param->d_cutoff_freq);
  pid->mode = mode;
  PID_Reset(pid);
  return 0;
}

float PID_Calc(KPID_t *pid, float sp, float fb, float fb_dot, float dt) {
  // A bad measurement or timestamp must not poison the integral or the filter: hold the output.
  if (!std::isfinite(sp) || !std::isfinite(fb) || !std::isfinite(fb_dot) || !std::isfinite(dt)) {
    return pid->last.out;
  }

  const KPID_Params_t *const param = pid->param;

  const float err = CircleError(sp, fb, param->range);
  const float k_err = err * param->k;

  // The filter runs in every mode so that switching to a computed derivative starts from a
  // settled feedback history.
  const float k_fb = param->k * fb;
  const float filtered_k_fb = LowPassFilter2p_Apply(&pid->dfilter, k_fb);

  float deriv;
  switch (pid->mode) {
    case KPID_MODE_NO_D:
      deriv = 0.0f;
      break;
    case KPID_MODE_CALC_D:
      deriv = (filtered_k_fb - pid->last.k_fb) / (dt > pid->dt_min ? dt : pid->dt_min);
      break;
    default:
      deriv = fb_dot;
      break;
  }

  pid->last.err = err;
  pid->last.k_fb = filtered_k_fb;

  if (!std::isfinite(deriv)) deriv = 0.0f;

  const float pout = k_err * param->p;
  const float dout = deriv * param->d;
  const float ci = pid->i + k_err * dt;
  const float iout = ci * param->i;

  // Anti-windup: the integral only grows while the unclamped output and the integral itself are
  // within their limits.
  if (param->i > kEpsilon && std::isfinite(ci) &&
      std::fabs(pout - dout + iout) <= param->out_limit && std::fabs(ci) <= param->i_limit) {
    pid->i = ci;
  }

  pid->out.iout = iout;
  pid->out.pout = pout;
  pid->out.dout = dout;

  // Derivative on measurement, hence subtracted; the candidate integral enters the output
  // whether or not it was committed.
  float output = (pout - dout) + iout;
  if (std::isfinite(output)) {
    if (param->out_limit > kEpsilon) output = AbsClip(output, param->out_limit);
    pid->last.out = output;
  }
  return pid->last.out;
}

int8_t PID_Reset(KPID_t *pid) {
  if (pid == nullptr) return -1;
  pid->i = 0.0f;
  pid->last.err = 0.0f;
  pid->last.k_fb = 0.0f;
  pid->last.out = 0.0f;
  LowPassFilter2p_Reset(&pid->dfilter, 0.0f);
  return 0;
}
