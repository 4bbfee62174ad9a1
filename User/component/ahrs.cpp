#include "ahrs.h"

#include <cmath>

#include "user_math.h"

namespace {

constexpr float kBetaImu = 0.033f;
constexpr float kBetaMarg = 0.041f;
constexpr float kHalfPi = 1.5707964f;

constexpr AHRS_Quaternion_t kIdentity = {1.0f, 0.0f, 0.0f, 0.0f};
// Where the estimator starts when the magnetometer reports no field at all.
constexpr AHRS_Quaternion_t kZeroFieldStart = {0.80088454f, 0.008623642f, -0.0028326712f,
                                               0.59874994f};

// Filter gain shared by every estimator; each update writes its own value first, so the gain of a
// step never depends on which kind of step ran before it.
float beta = kBetaImu;

struct QuatRate {
  float q0;
  float q1;
  float q2;
  float q3;
};

// Quaternion derivative from the body rates alone: 0.5 * q (x) (0, g).
QuatRate GyroRate(const AHRS_Quaternion_t &q, const AHRS_Gyro_t &g) {
  return {
      0.5f * (-q.q1 * g.x - q.q2 * g.y - q.q3 * g.z), 0.5f * (q.q0 * g.x + q.q2 * g.z - q.q3 * g.y),
      0.5f * (q.q0 * g.y - q.q1 * g.z + q.q3 * g.x), 0.5f * (q.q0 * g.z + q.q1 * g.y - q.q2 * g.x)};
}

// Steps the rate against the normalised gradient. A zero gradient stays zero: InvSqrt(0) is
// finite.
void ApplyCorrection(QuatRate *dq, float s0, float s1, float s2, float s3) {
  const float recip_norm = InvSqrt(s0 * s0 + s1 * s1 + s2 * s2 + s3 * s3);
  s0 *= recip_norm;
  s1 *= recip_norm;
  s2 *= recip_norm;
  s3 *= recip_norm;
  dq->q0 -= beta * s0;
  dq->q1 -= beta * s1;
  dq->q2 -= beta * s2;
  dq->q3 -= beta * s3;
}

void IntegrateAndNormalise(AHRS_t *ahrs, const QuatRate &dq) {
  AHRS_Quaternion_t &q = ahrs->quat;
  q.q0 += dq.q0 * ahrs->inv_sample_freq;
  q.q1 += dq.q1 * ahrs->inv_sample_freq;
  q.q2 += dq.q2 * ahrs->inv_sample_freq;
  q.q3 += dq.q3 * ahrs->inv_sample_freq;

  const float recip_norm = InvSqrt(q.q0 * q.q0 + q.q1 * q.q1 + q.q2 * q.q2 + q.q3 * q.q3);
  q.q0 *= recip_norm;
  q.q1 *= recip_norm;
  q.q2 *= recip_norm;
  q.q3 *= recip_norm;
}

}  // namespace

int8_t AHRS_Init(AHRS_t *ahrs, const AHRS_Magn_t *magn, float sample_freq) {
  if (ahrs == nullptr) return -1;

  ahrs->inv_sample_freq = 1.0f / sample_freq;
  ahrs->quat = kIdentity;

  if (magn == nullptr) return 0;

  if (magn->x == 0.0f && magn->y == 0.0f && magn->z == 0.0f) {
    ahrs->quat = kZeroFieldStart;
    return 0;
  }

  // Start level, turned about z so that the field's horizontal part lies along the earth x axis:
  // that is the reference direction the nine-axis step steers to, so a level vehicle starts at
  // its settled heading instead of swinging towards it.
  const double psi = std::atan2(static_cast<double>(magn->y), static_cast<double>(magn->x));
  ahrs->quat.q0 = static_cast<float>(std::cos(-0.5 * psi));
  ahrs->quat.q1 = 0.0f;
  ahrs->quat.q2 = 0.0f;
  ahrs->quat.q3 = static_cast<float>(std::sin(-0.5 * psi));
  return 0;
}

int8_t AHRS_UpdateIMU(AHRS_t *ahrs, const AHRS_Accl_t *accl, const AHRS_Gyro_t *gyro) {
  if (ahrs == nullptr || accl == nullptr || gyro == nullptr) return -1;

  beta = kBetaImu;

  const float q0 = ahrs->quat.q0;
  const float q1 = ahrs->quat.q1;
  const float q2 = ahrs->quat.q2;
  const float q3 = ahrs->quat.q3;

  QuatRate dq = GyroRate(ahrs->quat, *gyro);

  float ax = accl->x;
  float ay = accl->y;
  float az = accl->z;

  // An all-zero acceleration is no measurement: integrate the gyroscope alone.
  if (!(ax == 0.0f && ay == 0.0f && az == 0.0f)) {
    const float recip_norm = InvSqrt(ax * ax + ay * ay + az * az);
    ax *= recip_norm;
    ay *= recip_norm;
    az *= recip_norm;

    const float _2q0 = 2.0f * q0;
    const float _2q1 = 2.0f * q1;
    const float _2q2 = 2.0f * q2;
    const float _2q3 = 2.0f * q3;
    const float _4q0 = 4.0f * q0;
    const float _4q1 = 4.0f * q1;
    const float _4q2 = 4.0f * q2;
    const float _8q1 = 8.0f * q1;
    const float _8q2 = 8.0f * q2;
    const float q0q0 = q0 * q0;
    const float q1q1 = q1 * q1;
    const float q2q2 = q2 * q2;
    const float q3q3 = q3 * q3;

    // Gradient of the gravity-direction error, J^T f, expanded.
    const float s0 = _4q0 * q2q2 + _2q2 * ax + _4q0 * q1q1 - _2q1 * ay;
    const float s1 = _4q1 * q3q3 - _2q3 * ax + 4.0f * q0q0 * q1 - _2q0 * ay - _4q1 + _8q1 * q1q1 +
                     _8q1 * q2q2 + _4q1 * az;
    const float s2 = 4.0f * q0q0 * q2 + _2q0 * ax + _4q2 * q3q3 - _2q3 * ay - _4q2 + _8q2 * q1q1 +
                     _8q2 * q2q2 + _4q2 * az;
    const float s3 = 4.0f * q1q1 * q3 - _2q1 * ax + 4.0f * q2q2 * q3 - _2q2 * ay;

    ApplyCorrection(&dq, s0, s1, s2, s3);
  }

  IntegrateAndNormalise(ahrs, dq);
  return 0;
}

int8_t AHRS_Update(AHRS_t *ahrs, const AHRS_Accl_t *accl, const AHRS_Gyro_t *gyro,
                   const AHRS_Magn_t *magn) {
  if (ahrs == nullptr || accl == nullptr || gyro == nullptr) return -1;

  beta = kBetaMarg;

  if (magn == nullptr || (magn->x == 0.0f && magn->y == 0.0f && magn->z == 0.0f)) {
    return AHRS_UpdateIMU(ahrs, accl, gyro);
  }

  const float q0 = ahrs->quat.q0;
  const float q1 = ahrs->quat.q1;
  const float q2 = ahrs->quat.q2;
  const float q3 = ahrs->quat.q3;

  QuatRate dq = GyroRate(ahrs->quat, *gyro);

  float ax = accl->x;
  float ay = accl->y;
  float az = accl->z;

  if (!(ax == 0.0f && ay == 0.0f && az == 0.0f)) {
    float recip_norm = InvSqrt(ax * ax + ay * ay + az * az);
    ax *= recip_norm;
    ay *= recip_norm;
    az *= recip_norm;

    float mx = magn->x;
    float my = magn->y;
    float mz = magn->z;
    recip_norm = InvSqrt(mx * mx + my * my + mz * mz);
    mx *= recip_norm;
    my *= recip_norm;
    mz *= recip_norm;

    const float q0q0 = q0 * q0;
    const float q0q1 = q0 * q1;
    const float q0q2 = q0 * q2;
    const float q0q3 = q0 * q3;
    const float q1q1 = q1 * q1;
    const float q1q2 = q1 * q2;
    const float q1q3 = q1 * q3;
    const float q2q2 = q2 * q2;
    const float q2q3 = q2 * q3;
    const float q3q3 = q3 * q3;

    // The measured field in the earth frame; its horizontal part defines earth x.
    const float hx =
        mx * (q0q0 + q1q1 - q2q2 - q3q3) + 2.0f * my * (q1q2 - q0q3) + 2.0f * mz * (q0q2 + q1q3);
    const float hy =
        2.0f * mx * (q0q3 + q1q2) + my * (q0q0 - q1q1 + q2q2 - q3q3) + 2.0f * mz * (q2q3 - q0q1);
    const float bx = 1.0f / InvSqrt(hx * hx + hy * hy);
    const float bz =
        2.0f * mx * (q1q3 - q0q2) + 2.0f * my * (q0q1 + q2q3) + mz * (q0q0 - q1q1 - q2q2 + q3q3);

    // Objective: gravity direction error, then field direction error (the reference enters at
    // half scale, which changes only the weight of the field terms, not where they vanish).
    const float f1 = 2.0f * (q1q3 - q0q2) - ax;
    const float f2 = 2.0f * (q0q1 + q2q3) - ay;
    const float f3 = 1.0f - 2.0f * (q1q1 + q2q2) - az;
    const float f4 = bx * (0.5f - q2q2 - q3q3) + bz * (q1q3 - q0q2) - mx;
    const float f5 = bx * (q1q2 - q0q3) + bz * (q0q1 + q2q3) - my;
    const float f6 = bx * (q0q2 + q1q3) + bz * (0.5f - q1q1 - q2q2) - mz;

    // s = J^T f, one Jacobian row per objective term, bx and bz held constant.
    const float s0 =
        -2.0f * q2 * f1 + 2.0f * q1 * f2 - bz * q2 * f4 + (-bx * q3 + bz * q1) * f5 + bx * q2 * f6;
    const float s1 = 2.0f * q3 * f1 + 2.0f * q0 * f2 - 4.0f * q1 * f3 + bz * q3 * f4 +
                     (bx * q2 + bz * q0) * f5 + (bx * q3 - 2.0f * bz * q1) * f6;
    const float s2 = -2.0f * q0 * f1 + 2.0f * q3 * f2 - 4.0f * q2 * f3 +
                     (-2.0f * bx * q2 - bz * q0) * f4 + (bx * q1 + bz * q3) * f5 +
                     (bx * q0 - 2.0f * bz * q2) * f6;
    const float s3 = 2.0f * q1 * f1 + 2.0f * q2 * f2 + (-2.0f * bx * q3 + bz * q1) * f4 +
                     (-bx * q0 + bz * q2) * f5 + bx * q1 * f6;

    ApplyCorrection(&dq, s0, s1, s2, s3);
  }

  IntegrateAndNormalise(ahrs, dq);
  return 0;
}

int8_t AHRS_GetEulr(AHRS_Eulr_t *eulr, const AHRS_t *ahrs) {
  if (eulr == nullptr || ahrs == nullptr) return -1;

  const float q0 = ahrs->quat.q0;
  const float q1 = ahrs->quat.q1;
  const float q2 = ahrs->quat.q2;
  const float q3 = ahrs->quat.q3;

  eulr->pit = std::atan2(2.0f * (q0 * q1 + q2 * q3), 1.0f - 2.0f * (q1 * q1 + q2 * q2));

  // Rounding can push the sine just past +-1, where asin has no answer.
  const float t = 2.0f * (q0 * q2 - q3 * q1);
  if (std::fabs(t) >= 1.0f) {
    eulr->rol = std::copysign(kHalfPi, t);
  } else {
    eulr->rol = std::asin(t);
  }

  eulr->yaw = std::atan2(2.0f * (q0 * q3 + q1 * q2), 1.0f - 2.0f * (q2 * q2 + q3 * q3));
  return 0;
}
