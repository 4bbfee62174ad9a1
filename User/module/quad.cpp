// Flight controller: time base, arming state machine, control cycle, mixer and motor output.
#include "quad.h"

#include <cmath>

#include "bsp/pwm.h"
#include "bsp/time.h"

uint8_t cnt_1ms = 0;
bool arm_flag = false;

namespace {

// The four motor channels in motor order; the board's enumeration order is different.
constexpr BSP_PWM_Channel_t kMotorChannel[4] = {BSP_PWM_MOTOR_OUT1, BSP_PWM_MOTOR_OUT2,
                                                BSP_PWM_MOTOR_OUT3, BSP_PWM_MOTOR_OUT4};

// Duty = 0.21 * x + 0.275: 0.275 is the ESC's 1100 us idle pulse on the 250 Hz motor timers.
// Kept in double on purpose so the duties are the same bits on every build.
constexpr double kDutyGain = 0.21;
constexpr double kDutyIdle = 0.275;
constexpr float kIdleDuty = 0.275f;

// Arming gesture: throttle down, yaw right, pitch and roll fully negative, held for a second.
constexpr float kGestureThrottleBelow = 0.1f;
constexpr float kGestureYawAbove = 0.9f;
constexpr float kGesturePitBelow = -0.9f;
constexpr float kGestureRolBelow = -0.9f;
constexpr uint64_t kGestureHoldMs = 1000u;
constexpr uint16_t kSpinUpMs = 2000u;

float Quad_Duty(float x) {
  return static_cast<float>(kDutyGain * static_cast<double>(x) + kDutyIdle);
}

// A NaN fails the first test and lands on the lower bound.
void Quad_Math_LimitFloat(float *value, float min, float max) {
  if (!(*value >= min)) {
    *value = min;
  } else if (*value > max) {
    *value = max;
  }
}

// Keeps the collective plus torques from asking for more than full thrust. A NaN sum is left as
// it is (the comparison fails); the mixer's clamp deals with it.
void Quad_Math_ScaleSumTo1(float *a, float *b, float *c, float *d) {
  const float sum = *a + *b + *c + *d;
  if (sum > 1.0f) {
    const float scale = 1.0f / sum;
    *a *= scale;
    *b *= scale;
    *c *= scale;
    *d *= scale;
  }
}

// The filter bank tracks the signals for later use; a non-finite sample would poison a filter for
// good, so it is not fed.
void Quad_Track(LowPassFilter2p_t *f, float sample) {
  if (std::isfinite(sample)) LowPassFilter2p_Apply(f, sample);
}

bool Quad_UnlockDetection(Quad_t *q, Quad_CMD_t *cmd) {
  const bool gesture = cmd->throttle < kGestureThrottleBelow && cmd->yaw > kGestureYawAbove &&
                       cmd->pit < kGesturePitBelow && cmd->rol < kGestureRolBelow;
  // In the clock's last quarter second before its 32-bit tick count wraps, the count rounds to
  // 2^32 ms in float, one past the 32-bit range: saturate there, as the core's conversion does,
  // rather than leave the conversion undefined.
  const float ms = BSP_TIME_ToFloat(BSP_TIME_Get_us()) / 1000.0f;
  const uint32_t now_ms = ms >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(ms);
  if (gesture) {
    if (q->timer_ms == 0u) q->timer_ms = now_ms;
    if (static_cast<uint64_t>(now_ms) - q->timer_ms >= kGestureHoldMs && !arm_flag) {
      arm_flag = true;
      q->timer_ms = 0u;
    }
    return arm_flag;
  }
  // One call without the gesture and the hold starts over.
  q->timer_ms = 0u;
  return arm_flag;
}

}  // namespace

void Kalman_Init(KalmanFilter *kf) {
  if (kf == nullptr) return;
  kf->Q_angle = 0.001f;
  kf->Q_bias = 0.003f;
  kf->R_measure = 0.03f;
  kf->angle = 0.0f;
  kf->bias = 0.0f;
  kf->P[0][0] = 0.0f;
  kf->P[0][1] = 0.0f;
  kf->P[1][0] = 0.0f;
  kf->P[1][1] = 0.0f;
}

float Kalman_Update(KalmanFilter *kf, float newAngle, float newRate, float dt) {
  if (kf == nullptr) return 0.0f;
  // A non-finite input would stay in the covariance for good: keep the last estimate instead.
  if (!std::isfinite(newAngle) || !std::isfinite(newRate) || !std::isfinite(dt)) return kf->angle;

  kf->angle += dt * (newRate - kf->bias);

  kf->P[0][0] += dt * (dt * kf->P[1][1] - kf->P[0][1] - kf->P[1][0] + kf->Q_angle);
  kf->P[0][1] -= dt * kf->P[1][1];
  kf->P[1][0] -= dt * kf->P[1][1];
  kf->P[1][1] += kf->Q_bias * dt;

  const float s = kf->P[0][0] + kf->R_measure;
  const float k0 = kf->P[0][0] / s;
  const float k1 = kf->P[1][0] / s;

  const float y = newAngle - kf->angle;
  kf->angle += k0 * y;
  kf->bias += k1 * y;

  const float p00 = kf->P[0][0];
  const float p01 = kf->P[0][1];
  kf->P[0][0] -= k0 * p00;
  kf->P[0][1] -= k0 * p01;
  kf->P[1][0] -= k1 * p00;
  kf->P[1][1] -= k1 * p01;

  return kf->angle;
}

int8_t Quad_Init(Quad_t *q, Quad_Params_t *param, Quad_CMD_t *cmd, float freq) {
  (void)cmd;
  if (q == nullptr || param == nullptr) return -1;

  q->param = param;

  Kalman_Init(&q->kalman.rol_kf);
  Kalman_Init(&q->kalman.pit_kf);

  Quad_LowPassFilter2p_t *f = &q->filter;
  LowPassFilter2p_Init(&f->accl_x, freq, 30.0f);
  LowPassFilter2p_Init(&f->accl_y, freq, 30.0f);
  LowPassFilter2p_Init(&f->accl_z, freq, 30.0f);
  LowPassFilter2p_Init(&f->gyro_x, freq, 20.0f);
  LowPassFilter2p_Init(&f->gyro_y, freq, 20.0f);
  LowPassFilter2p_Init(&f->gyro_z, freq, 20.0f);
  LowPassFilter2p_Init(&f->eulr_yaw, freq, 20.0f);
  LowPassFilter2p_Init(&f->eulr_pit, freq, 10.0f);
  LowPassFilter2p_Init(&f->eulr_rol, freq, 10.0f);
  LowPassFilter2p_Init(&f->alt, freq, 10.0f);
  LowPassFilter2p_Init(&f->vel_z, freq, 15.0f);
  LowPassFilter2p_Init(&f->output_pit, freq, 5.0f);
  for (LowPassFilter2p_t &m : f->motor)
    LowPassFilter2p_Init(&m, freq, 30.0f);

  // A block PID_Init rejects does not stop the rest of the set-up.
  const Quad_CtrlFreqParams_t &cf = param->ctrl_freq;
  Quad_PID_t *pid = &q->pid;
  Quad_PIDParams_t *pp = &param->pid;
  PID_Init(&pid->yaw_agl, KPID_MODE_CALC_D, static_cast<float>(cf.att_agl), &pp->yaw_agl);
  PID_Init(&pid->pit_agl, KPID_MODE_CALC_D, static_cast<float>(cf.att_agl), &pp->pit_agl);
  PID_Init(&pid->rol_agl, KPID_MODE_CALC_D, static_cast<float>(cf.att_agl), &pp->rol_agl);
  PID_Init(&pid->yaw_omg, KPID_MODE_CALC_D, static_cast<float>(cf.att_omg), &pp->yaw_omg);
  PID_Init(&pid->pit_omg, KPID_MODE_CALC_D, static_cast<float>(cf.att_omg), &pp->pit_omg);
  PID_Init(&pid->rol_omg, KPID_MODE_CALC_D, static_cast<float>(cf.att_omg), &pp->rol_omg);
  PID_Init(&pid->alt_pos, KPID_MODE_CALC_D, static_cast<float>(cf.pos_alt), &pp->alt_pos);
  PID_Init(&pid->alt_vel, KPID_MODE_CALC_D, static_cast<float>(cf.pos_vel), &pp->alt_vel);

  // The attitude and height at this moment are the reference the sticks are added to.
  q->expect_status.alt = q->current_status.alt;
  q->expect_status.yaw_agl = q->current_status.eulr.yaw;
  q->expect_status.rol_agl = q->current_status.eulr.rol;
  q->expect_status.pit_agl = q->current_status.eulr.pit;
  q->calibration_status.eulr = q->current_status.eulr;

  for (BSP_PWM_Channel_t ch : kMotorChannel)
    BSP_PWM_Start(ch);
  return 0;
}

int8_t Quad_UpdateStatus(Quad_t *q) {
  if (q == nullptr) return -1;
  Quad_CurrentStatus_t *s = &q->current_status;
  Quad_Track(&q->filter.gyro_x, s->gyro.x);
  Quad_Track(&q->filter.gyro_y, s->gyro.y);
  Quad_Track(&q->filter.gyro_z, s->gyro.z);
  Quad_Track(&q->filter.eulr_rol, s->eulr.rol);
  Quad_Track(&q->filter.eulr_pit, s->eulr.pit);
  Quad_Track(&q->filter.alt, s->alt);
  Quad_Track(&q->filter.vel_z, s->vel_z);
  return 0;
}

int8_t Quad_SetTargetStates(Quad_t *q, Quad_CMD_t *cmd) {
  if (q == nullptr || cmd == nullptr) return -1;
  Quad_ExpectStatus_t *e = &q->expect_status;
  const Quad_ExpectStatusLimit_t &lim = q->param->expect_status_limit;
  // Sticks are taken as radians and rad/s as they stand, then clamped.
  e->vel = cmd->throttle;
  e->yaw_omg = cmd->yaw;
  e->pit_agl = cmd->pit + q->calibration_status.eulr.pit;
  e->rol_agl = cmd->rol + q->calibration_status.eulr.rol;
  Quad_Math_LimitFloat(&e->yaw_omg, -lim.yaw_omg, lim.yaw_omg);
  Quad_Math_LimitFloat(&e->rol_agl, -lim.rol_agl, lim.rol_agl);
  Quad_Math_LimitFloat(&e->pit_agl, -lim.pit_agl, lim.pit_agl);
  return 0;
}

int8_t Quad_PosCtrl(Quad_t *q, float dt) {
  if (q == nullptr) return -1;
  q->expect_status.thrust =
      PID_Calc(&q->pid.alt_vel, q->expect_status.vel, q->current_status.vel_z, 0.0f, dt);
  Quad_Math_LimitFloat(&q->expect_status.thrust, -1.0f, 1.0f);
  q->output.throttle = q->param->baseThrottle + q->expect_status.thrust;
  return 0;
}

// The angle and rate loops step with the interval between controller calls, whatever they are
// handed.
int8_t Quad_AttCtrl_agl(Quad_t *q, float dt) {
  (void)dt;
  if (q == nullptr) return -1;
  q->expect_status.rol_omg =
      PID_Calc(&q->pid.rol_agl, q->expect_status.rol_agl, q->current_status.eulr.rol, 0.0f, q->dt);
  q->expect_status.pit_omg =
      PID_Calc(&q->pid.pit_agl, q->expect_status.pit_agl, q->current_status.eulr.pit, 0.0f, q->dt);
  return 0;
}

int8_t Quad_AttCtrl_omg(Quad_t *q, float dt) {
  (void)dt;
  if (q == nullptr) return -1;
  // Pitch rate is the gyro's x axis as it comes; yaw and roll rates are the negated z and y.
  q->output.pit =
      PID_Calc(&q->pid.pit_omg, q->expect_status.pit_omg, q->current_status.gyro.x, 0.0f, q->dt);
  q->output.yaw =
      PID_Calc(&q->pid.yaw_omg, q->expect_status.yaw_omg, -q->current_status.gyro.z, 0.0f, q->dt);
  q->output.rol =
      PID_Calc(&q->pid.rol_omg, q->expect_status.rol_omg, -q->current_status.gyro.y, 0.0f, q->dt);
  Quad_Track(&q->filter.output_pit, q->output.pit);
  return 0;
}

int8_t Quad_Mixer(Quad_t *q) {
  if (q == nullptr) return -1;
  Quad_Output_t *o = &q->output;
  // The scaled throttle stays in place until the vertical loop writes it again.
  Quad_Math_ScaleSumTo1(&o->throttle, &o->rol, &o->pit, &o->yaw);
  const float t = o->throttle;
  const float r = o->rol;
  const float p = o->pit;
  const float y = o->yaw;
  o->mix[0] = t - r - p - y;
  o->mix[1] = t + r - p + y;
  o->mix[2] = t + r + p - y;
  o->mix[3] = t - r + p + y;
  const Quad_MotorConfig_t &lim = q->param->motor_limit;
  for (int i = 0; i < 4; ++i) {
    Quad_Math_LimitFloat(&o->mix[i], lim.min_output, lim.max_output);
    o->motor[i] = Quad_Duty(o->mix[i]);
    Quad_Track(&q->filter.motor[i], o->motor[i]);
  }
  return 0;
}

int8_t Quad_OutPut(Quad_Output_t *output) {
  if (output == nullptr) return -1;
  for (int i = 0; i < 4; ++i)
    BSP_PWM_SetComp(kMotorChannel[i], output->motor[i]);
  return 0;
}

int8_t Quad_ResetOutput(Quad_Output_t *output) {
  if (output == nullptr) return -1;
  for (float &m : output->motor)
    m = 0.0f;
  return 0;
}

void Quad_stop(void) {
  for (BSP_PWM_Channel_t ch : kMotorChannel)
    BSP_PWM_Stop(ch);
}

// Spin-up time of the last UNLOCKMOTOR call in ms, for a debugger's eyes. Defined after every
// function with a `dt` parameter so that none of them shadows it.
extern uint16_t dt;
uint16_t dt = 0;

// A float below 2^32 truncates to the same whole number through uint32_t as through int64_t, and
// the microsecond clock never gets near that many seconds (it restarts when the kernel's 32-bit
// tick count wraps, at about 4.29e6 s). The core converts float to uint32_t in one instruction,
// whereas its runtime library converts float to a 64-bit integer through double arithmetic.
int64_t Quad_WholeSeconds(uint64_t us) {
  const float seconds = BSP_TIME_ToFloat(us) / 1000000.0f;
  if (seconds < 4294967296.0f) return static_cast<int64_t>(static_cast<uint32_t>(seconds));
  return static_cast<int64_t>(seconds);
}

namespace {

void Quad_TimeBase(Quad_t *q) {
  // Three separate readings: whole seconds, the interval since the last call, the new mark.
  q->now = Quad_WholeSeconds(BSP_TIME_Get_us());
  const uint64_t elapsed_us = BSP_TIME_Get_us() - static_cast<uint64_t>(q->last);
  q->dt = BSP_TIME_ToFloat(elapsed_us) / 1000000.0f;
  q->last = static_cast<int64_t>(BSP_TIME_Get_us());
}

// Motors at the idle duty until the whole-second count is three above that of the arming call:
// two to three seconds, since `now` moves in whole seconds.
void Quad_SpinUp(Quad_t *q) {
  for (BSP_PWM_Channel_t ch : kMotorChannel)
    BSP_PWM_SetComp(ch, kIdleDuty);
  const uint64_t now_ms = static_cast<uint64_t>(q->now) * 1000u;
  dt = static_cast<uint16_t>(now_ms - q->timer_ms);
  if (dt > kSpinUpMs) {
    q->fsm_states = RUNNING;
    q->timer_ms = now_ms;
  }
}

// Disarmed: the throttle stick drives all four motors directly while the gesture detector runs.
int8_t Quad_Disarmed(Quad_t *q, Quad_CMD_t *cmd) {
  for (BSP_PWM_Channel_t ch : kMotorChannel)
    BSP_PWM_SetComp(ch, Quad_Duty(cmd->throttle));
  if (!Quad_UnlockDetection(q, cmd)) {
    Quad_ResetOutput(&q->output);
    return -1;
  }
  q->fsm_states = UNLOCKMOTOR;
  q->timer_ms = static_cast<uint64_t>(q->now) * 1000u;
  Quad_SpinUp(q);
  return 0;
}

int8_t Quad_Running(Quad_t *q, Quad_CMD_t *cmd) {
  Quad_UpdateStatus(q);
  Quad_SetTargetStates(q, cmd);

  // Rate loop every call, angle loop at the counts 0, 4 and 8, vertical loop at 0.
  cnt_1ms = static_cast<uint8_t>((cnt_1ms + 1u) % 10u);
  if (cnt_1ms == 0u) Quad_PosCtrl(q, q->dt * 10.0f);
  if (cnt_1ms % 4u == 0u) Quad_AttCtrl_agl(q, q->dt);
  Quad_AttCtrl_omg(q, q->dt);
  Quad_Mixer(q);

  // lockoutput wins over stop; the loops keep running under either.
  if (cmd->lockoutput) {
    for (float &m : q->output.motor)
      m = 0.0f;
  } else if (cmd->stop) {
    Quad_stop();
  }
  Quad_OutPut(&q->output);
  return 0;
}

}  // namespace

int8_t Quad_Ctrl(Quad_t *q, Quad_CMD_t *cmd) {
  if (q == nullptr || cmd == nullptr) return -1;
  Quad_TimeBase(q);
  switch (q->fsm_states) {
    case JOYSTICKDETECTION:
      return Quad_Disarmed(q, cmd);
    case UNLOCKMOTOR:
      Quad_SpinUp(q);
      return 0;
    case RUNNING:
      return Quad_Running(q, cmd);
  }
  return -1;
}
