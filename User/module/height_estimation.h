// Height estimator: barometric height above the start-up point fused with the earth-frame
// vertical acceleration in the altitude Kalman filter, giving height (m) and vertical speed (m/s),
// both positive upwards.
//
// One estimator per program; its state is module-level and belongs to the height thread.
#pragma once

#include <stdint.h>

#include "component/ahrs.h"

// Barometer set-up, start-up height and the gravity measured at rest. Blocks for about 2.3 s and
// needs the attitude thread already feeding its acceleration queue. `freq`: the rate in Hz of
// HeightEstimation_GetHeight calls. Always 0.
int8_t HeightEstimation_Init(float freq);

// One cycle: a barometer reading and the acceleration into the filter, the step taken from the
// microsecond clock. `eulr` carries the attitude quaternion. Always 0.
int8_t HeightEstimation_GetHeight(float *heightout, float *velocityout, AHRS_Accl_t accl,
                                  AHRS_Quaternion_t eulr);

// The measurement half of a cycle. Always 0.
int8_t HeightEstimation_Updata(AHRS_Accl_t accl, AHRS_Quaternion_t quaternion);

// The earth-frame vertical component of the body vector (ax, ay, az); gravity is still in it.
float remove_gravity_q(float ax, float ay, float az, float q0, float q1, float q2, float q3);
