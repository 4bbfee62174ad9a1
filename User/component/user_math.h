// Stateless single-precision helpers shared by the controllers and estimators: the fast inverse
// square root behind every normalisation in the attitude estimator, symmetric clipping and
// wrap-around arithmetic for angles, and a few small utilities.
#pragma once

// Two linear velocity components and an angular rate about z.
struct MoveVector_t {
  float vx;
  float vy;
  float wz;
};

// Approximate 1/sqrt(x) from the bit pattern of x, refined by two Newton steps. Relative error
// below 5e-6; InvSqrt(0) is finite, so a zero vector normalises to zero instead of NaN.
float InvSqrt(float x);

// in < -limit gives -limit; else in > limit gives limit; else in.
float AbsClip(float in, float limit);

float fAbs(float in);

// In place: first bounded above by max, then below by min (min wins when min > max).
void Clip(float *origin, float min, float max);

// 1 for a positive input, 0 otherwise (also for negative input and NaN).
float Sign(float in);

void ResetMoveVector(MoveVector_t *mv);

// sp - fb brought into [-range/2, range/2] by at most one period; range <= 0 disables wrapping.
float CircleError(float sp, float fb, float range);

// *origin += delta, wrapped into [0, range) by at most one period; range <= 0 disables wrapping.
void CircleAdd(float *origin, float delta, float range);

// *origin = 2*pi - *origin.
void CircleReverse(float *origin);

// Friction-wheel speed in rpm for a projectile speed in m/s and a wheel radius in m.
float CalculateRpm(float bullet_speed, float fric_radius, bool is17mm);
