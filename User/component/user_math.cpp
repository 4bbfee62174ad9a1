#include "user_math.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {
// A full turn as the single-precision constant the wrap helpers use.
constexpr float kTwoPi = 6.2831855f;
}  // namespace

float InvSqrt(float x) {
  // The magic-constant subtraction is done on unsigned bits so that negative inputs (whose bit
  // pattern is a negative integer) wrap like the board's two's-complement arithmetic instead of
  // overflowing a signed int.
  const int32_t i = std::bit_cast<int32_t>(x);
  const uint32_t bits = 0x5f3759dfu - static_cast<uint32_t>(i >> 1);
  float y = std::bit_cast<float>(bits);
  const float halfx = 0.5f * x;
  y = (1.5f - (halfx * y) * y) * y;
  y = y * (1.5f - y * (halfx * y));
  return y;
}

float AbsClip(float in, float limit) {
  if (in < -limit) return -limit;
  if (in > limit) return limit;
  return in;
}

float fAbs(float in) {
  // Clears the sign bit, so -0 gives +0 as well.
  return std::fabs(in);
}

void Clip(float *origin, float min, float max) {
  if (*origin > max) *origin = max;
  if (*origin < min) *origin = min;
}

float Sign(float in) {
  return in > 0.0f ? 1.0f : 0.0f;
}

void ResetMoveVector(MoveVector_t *mv) {
  mv->vx = 0.0f;
  mv->vy = 0.0f;
  mv->wz = 0.0f;
}

float CircleError(float sp, float fb, float range) {
  const float error = sp - fb;
  if (!(range > 0.0f)) return error;
  const float half = range * 0.5f;
  if (error > half) return error - range;
  if (error < -half) return error + range;
  return error;
}

void CircleAdd(float *origin, float delta, float range) {
  float out = *origin + delta;
  if (range > 0.0f) {
    if (out >= range) {
      out -= range;
    } else if (out < 0.0f) {
      out += range;
    }
  }
  *origin = out;
}

void CircleReverse(float *origin) {
  *origin = kTwoPi - *origin;
}

float CalculateRpm(float bullet_speed, float fric_radius, bool is17mm) {
  if (bullet_speed == 0.0f) return 0.0f;
  if (is17mm) {
    if (bullet_speed == 15.0f) return 4670.0f;
    if (bullet_speed == 18.0f) return 5200.0f;
    if (bullet_speed == 30.0f) return 7350.0f;
  } else {
    if (bullet_speed == 10.0f) return 4450.0f;
    if (bullet_speed == 16.0f) return 5800.0f;
  }
  return bullet_speed * 60.0f / (fric_radius * kTwoPi);
}
