/*
 * Projects height, speed and their covariance over dt, then corrects them with gains taken from
 * the projected covariance. All state lives in the caller's struct, so AltKalman_Init must run
 * before the first update.
 */
#include "AltitudeKalman.h"

void AltKalman_Init(AltitudeKalman *kf) {
  kf->z = 0.0f;
  kf->v = 0.0f;
  kf->P[0][0] = 1.0f;
  kf->P[0][1] = 0.0f;
  kf->P[1][0] = 0.0f;
  kf->P[1][1] = 1.0f;
  kf->Q_z = 0.01f;
  kf->Q_v = 0.03f;
  kf->R = 0.25f;
}

void AltKalman_Update(AltitudeKalman *kf, float accel_z, float baro_alt, float dt) {
  const float a = accel_z;

  // Predict with the acceleration as a known input: F = [[1, dt], [0, 1]], B = [dt^2/2, dt].
  const float z_p = kf->z + (0.5f * a * dt * dt + kf->v * dt);
  const float v_p = kf->v + a * dt;

  const float p00 = kf->P[0][0];
  const float p01 = kf->P[0][1];
  const float p10 = kf->P[1][0];
  const float p11 = kf->P[1][1];
  const float p00_p = p00 + dt * ((p01 + dt * p11) + p10 + kf->Q_z * dt);
  const float p01_p = p01 + dt * p11;
  const float p10_p = p10 + dt * p11;
  const float p11_p = p11 + kf->Q_v * dt;

  // Correct with the barometric height, H = [1, 0].
  const float y = baro_alt - z_p;
  const float s = p00_p + kf->R;
  const float k0 = p00_p / s;
  // The cross term lets a height error correct the speed: on the first step with dt = 0.01, p10_p
  // is 0.01 and s about 1.25, giving k1 near 0.008.
  const float k1 = p10_p / s;

  kf->z = z_p + y * k0;
  kf->v = v_p + y * k1;

  kf->P[0][0] = p00_p - p00_p * k0;
  kf->P[0][1] = p01_p - p01_p * k0;
  kf->P[1][0] = p10_p - p00_p * k1;
  kf->P[1][1] = p11_p - p01_p * k1;
}
