// Attitude estimator: Madgwick's gradient-descent orientation filter, six-axis (gyroscope and
// accelerometer) and nine-axis (plus magnetometer), with a yaw/pitch/roll read-out.
#pragma once

#include <cstdint>

// Body-frame specific force in g; about (0, 0, +1) at rest and level.
struct AHRS_Accl_t {
  float x;
  float y;
  float z;
};

// Angular rate in rad/s about the body axes.
struct AHRS_Gyro_t {
  float x;
  float y;
  float z;
};

// Magnetic field in sensor units; all three zero means no field.
struct AHRS_Magn_t {
  float x;
  float y;
  float z;
};

// Rotates body-frame vectors into the earth frame (z up); q0 is the scalar part.
struct AHRS_Quaternion_t {
  float q0;
  float q1;
  float q2;
  float q3;
};

// Radians. pit is the angle about the body x axis, rol the angle about the body y axis.
struct AHRS_Eulr_t {
  float yaw;
  float pit;
  float rol;
};

struct AHRS_t {
  AHRS_Quaternion_t quat;  // renormalised after every update
  float inv_sample_freq;   // integration step in seconds
};

// All return 0, or -1 when a required pointer is null (nothing is written then).

// Sets the step and the starting orientation: identity without a field record, a stored start for
// an all-zero field, a yaw-only orientation from the field heading otherwise.
int8_t AHRS_Init(AHRS_t *ahrs, const AHRS_Magn_t *magn, float sample_freq);

// One nine-axis step; falls back to the six-axis step when magn is null or all zero.
int8_t AHRS_Update(AHRS_t *ahrs, const AHRS_Accl_t *accl, const AHRS_Gyro_t *gyro,
                   const AHRS_Magn_t *magn);

// One six-axis step.
int8_t AHRS_UpdateIMU(AHRS_t *ahrs, const AHRS_Accl_t *accl, const AHRS_Gyro_t *gyro);

int8_t AHRS_GetEulr(AHRS_Eulr_t *eulr, const AHRS_t *ahrs);
