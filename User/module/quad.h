// Flight controller of the X quadrotor: a cascade of PID loops (pitch and roll angle, pitch, roll
// and yaw rate, vertical speed on top of a base throttle), an X mixer and the four motor duties,
// behind an arming gesture, an idle spin-up and a motor lock.
//
// One controller per program: the loop-division counter and the arming state are module-level.
#pragma once

#include <stdint.h>

#include "ahrs.h"
#include "filter.h"
#include "pid.h"

enum Quad_CtrlFSM {
  JOYSTICKDETECTION = 0,  // disarmed: throttle stick straight to the motors, gesture detector on
  UNLOCKMOTOR = 1,        // armed, spinning up at the idle duty
  RUNNING = 2,            // control cycle with the motor lock
};

// What the pilot asks for, as the command mapping delivers it.
struct Quad_CMD_t {
  bool online;      // not read by the controller
  bool start;       // not read by the controller
  bool stop;        // switches the motor PWM off for the rest of the run
  bool lockoutput;  // zero duty while set
  float throttle;   // 0..1: vertical-speed set-point; gesture and pass-through while disarmed
  float yaw;        // -1..1: yaw-rate set-point in rad/s
  float rol;        // -1..1: roll-angle set-point in rad, before the reference
  float pit;        // -1..1: pitch-angle set-point in rad, before the reference
};

// Sample frequencies in Hz handed to the PID controllers; the loop schedule itself is fixed.
struct Quad_CtrlFreqParams_t {
  uint16_t pos_alt;
  uint16_t pos_vel;
  uint16_t att_agl;
  uint16_t att_omg;
};

struct Quad_PIDParams_t {
  KPID_Params_t pit_agl;
  KPID_Params_t rol_agl;
  KPID_Params_t yaw_agl;
  KPID_Params_t pit_omg;
  KPID_Params_t rol_omg;
  KPID_Params_t yaw_omg;
  KPID_Params_t alt_pos;
  KPID_Params_t alt_vel;
};

// Symmetric clamps of the set-points.
struct Quad_ExpectStatusLimit_t {
  float yaw_omg;  // rad/s
  float rol_agl;  // rad
  float pit_agl;  // rad
};

// Clamp of every mixer output.
struct Quad_MotorConfig_t {
  float min_output;
  float max_output;
};

// Held by pointer and read on every use, never copied or written by the controller.
struct Quad_Params_t {
  Quad_CtrlFreqParams_t ctrl_freq;
  float baseThrottle;
  Quad_PIDParams_t pid;
  Quad_ExpectStatusLimit_t expect_status_limit;
  Quad_MotorConfig_t motor_limit;
};

// Note the order differs from Quad_PIDParams_t.
struct Quad_PID_t {
  KPID_t rol_omg;
  KPID_t rol_agl;
  KPID_t pit_omg;
  KPID_t pit_agl;
  KPID_t yaw_omg;
  KPID_t yaw_agl;
  KPID_t alt_pos;
  KPID_t alt_vel;
};

struct Quad_LowPassFilter2p_t {
  LowPassFilter2p_t accl_x;
  LowPassFilter2p_t accl_y;
  LowPassFilter2p_t accl_z;
  LowPassFilter2p_t gyro_x;
  LowPassFilter2p_t gyro_y;
  LowPassFilter2p_t gyro_z;
  LowPassFilter2p_t eulr_yaw;
  LowPassFilter2p_t eulr_pit;
  LowPassFilter2p_t eulr_rol;
  LowPassFilter2p_t alt;
  LowPassFilter2p_t vel_z;
  LowPassFilter2p_t output_pit;
  LowPassFilter2p_t motor[4];
};

// Angle and gyro-bias Kalman filter of one axis.
struct KalmanFilter {
  float Q_angle;
  float Q_bias;
  float R_measure;
  float angle;
  float bias;
  float P[2][2];  // row-major
};

struct Quad_Kalman_t {
  KalmanFilter rol_kf;
  KalmanFilter pit_kf;
};

// Attitude reference captured at initialisation.
struct Quad_CalibrationStatus_t {
  AHRS_Eulr_t eulr;
};

// Measured state, refreshed by the caller before every call.
struct Quad_CurrentStatus_t {
  AHRS_Accl_t accl;
  AHRS_Gyro_t gyro;
  AHRS_Eulr_t eulr;
  float alt;    // m
  float vel_z;  // m/s
};

// Set-points and intermediate values of the cascade.
struct Quad_ExpectStatus_t {
  float yaw_agl;
  float rol_agl;
  float pit_agl;
  float yaw_omg;
  float rol_omg;
  float pit_omg;
  float vel;
  float thrust;
  float alt;
};

struct Quad_Output_t {
  float throttle;  // collective thrust
  float rol;       // torque commands
  float pit;
  float yaw;
  float mix[4];    // mixer outputs after clamping
  float motor[4];  // duties; motor[0..3] drive BSP_PWM_MOTOR_OUT1..4
};

// Lives in zero-filled static storage: the time base, the arming timer, the state, the outputs and
// the rate set-points start at zero and Quad_Init leaves them so.
struct Quad_t {
  int64_t now;        // whole seconds of the microsecond clock
  float dt;           // seconds since the previous Quad_Ctrl call
  int64_t last;       // microsecond reading at the end of the previous time-base update
  uint64_t timer_ms;  // arming logic: hold start, then spin-up start, then the switch to RUNNING
  Quad_CtrlFSM fsm_states;
  Quad_Params_t *param;  // not owned
  Quad_PID_t pid;
  Quad_LowPassFilter2p_t filter;
  Quad_Kalman_t kalman;
  Quad_CalibrationStatus_t calibration_status;
  Quad_CurrentStatus_t current_status;
  Quad_ExpectStatus_t expect_status;
  Quad_Output_t output;
};

// Module-level state, cleared only by a power-on. The spin-up time `dt` (uint16_t, ms) is exported
// too but not declared here: a global of that name would shadow-warn in every includer.
extern uint8_t cnt_1ms;  // loop-division counter of the control cycle, never reset
extern bool arm_flag;    // set once the arming gesture has been held; never cleared

// Every status result is 0 for success, -1 for a rejected (null) argument.

// -1 for a null q or param (nothing changed). Otherwise takes param by pointer, sets up the Kalman
// filters, the filter bank at freq (the Quad_Ctrl call rate in Hz) and the eight PID controllers,
// captures the attitude and height reference from current_status and starts the four motor
// channels; 0. cmd is not read.
int8_t Quad_Init(Quad_t *q, Quad_Params_t *param, Quad_CMD_t *cmd, float freq);

// One controller call: the time base, then the state's work. -1 for a null q or cmd, and for every
// disarmed call that does not complete the arming gesture; 0 otherwise (the spin-up calls, the
// arming call included, and every RUNNING call).
int8_t Quad_Ctrl(Quad_t *q, Quad_CMD_t *cmd);

// Whole seconds of a microsecond reading as the time base takes them: the reading converted to
// float, divided by 1000000 and truncated (the `now` of every Quad_Ctrl call).
int64_t Quad_WholeSeconds(uint64_t us);

// The steps of the control cycle; each 0, or -1 for a null argument.
int8_t Quad_UpdateStatus(Quad_t *q);
int8_t Quad_SetTargetStates(Quad_t *q, Quad_CMD_t *cmd);
int8_t Quad_PosCtrl(Quad_t *q, float dt);      // vertical-speed loop over the interval dt
int8_t Quad_AttCtrl_agl(Quad_t *q, float dt);  // angle loop; steps with q->dt, not dt
int8_t Quad_AttCtrl_omg(Quad_t *q, float dt);  // rate loop; steps with q->dt, not dt
int8_t Quad_Mixer(Quad_t *q);

// Writes motor[0..3] to the four motor channels; -1 for null (nothing written).
int8_t Quad_OutPut(Quad_Output_t *output);
// Zeroes motor[0..3] without touching the PWM; -1 for null.
int8_t Quad_ResetOutput(Quad_Output_t *output);

// Stops PWM generation on the four motor channels. Only Quad_Init starts them again.
void Quad_stop(void);

// Sets the filter's noise constants and clears angle, bias and covariance.
void Kalman_Init(KalmanFilter *kf);
// One predict-correct step; returns the new angle (0 for a null filter).
float Kalman_Update(KalmanFilter *kf, float newAngle, float newRate, float dt);
