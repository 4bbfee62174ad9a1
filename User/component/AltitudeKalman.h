// Two-state Kalman filter for height and vertical speed: predicts with the vertical acceleration
// as a known input, corrects with a barometric height on every step.
#pragma once

struct AltitudeKalman {
  float z;        // height
  float v;        // vertical speed
  float P[2][2];  // error covariance; the cross terms are kept separately
  float Q_z;      // height process noise, applied as Q_z * dt^2
  float Q_v;      // speed process noise, applied as Q_v * dt
  float R;        // barometric height variance
};

void AltKalman_Init(AltitudeKalman *kf);

// accel_z: vertical acceleration with gravity removed; baro_alt: measured height; dt: step in s.
void AltKalman_Update(AltitudeKalman *kf, float accel_z, float baro_alt, float dt);
