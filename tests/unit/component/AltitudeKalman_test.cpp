#include "AltitudeKalman.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kDt = 0.002f;

AltitudeKalman Filter() {
  AltitudeKalman kf;
  AltKalman_Init(&kf);
  return kf;
}

TEST(AltKalman_Init, StartsAtZeroWithUnitCovariance) {
  const AltitudeKalman kf = Filter();
  EXPECT_EQ(kf.z, 0.0f);
  EXPECT_EQ(kf.v, 0.0f);
  EXPECT_EQ(kf.P[0][0], 1.0f);
  EXPECT_EQ(kf.P[0][1], 0.0f);
  EXPECT_EQ(kf.P[1][0], 0.0f);
  EXPECT_EQ(kf.P[1][1], 1.0f);
  EXPECT_EQ(kf.Q_z, 0.01f);
  EXPECT_EQ(kf.Q_v, 0.03f);
  EXPECT_EQ(kf.R, 0.25f);
}

TEST(AltKalman_Update, FirstStepGivesTheReferenceValues) {
  AltitudeKalman kf = Filter();
  AltKalman_Update(&kf, 0.0f, 1.0f, kDt);
  // 0.8000007 to seven digits; the float nearest the exact 0.80000064640 of this step.
  EXPECT_EQ(kf.z, 0.80000067f);
  EXPECT_NEAR(kf.z, 0.8000007, 5e-8);
  EXPECT_EQ(kf.P[0][0], 0.20000017f);
  EXPECT_EQ(kf.P[1][1], 1.0000567f);
  // Speed and cross terms, against the same step in double precision (about 0.0016 and 0.0004).
  const double p00 = 1.0 + 0.002 * (0.002 + 0.01 * 0.002);
  const double k1 = 0.002 / (p00 + 0.25);
  EXPECT_NEAR(kf.v, k1, 1e-9);
  EXPECT_NEAR(kf.P[0][1], 0.002 * (1.0 - p00 / (p00 + 0.25)), 1e-9);
  EXPECT_EQ(kf.P[1][0], kf.P[0][1]);
}

TEST(AltKalman_Update, ConvergesToAFixedHeightWithSteadyGains) {
  AltitudeKalman kf = Filter();
  for (int n = 0; n < 150000; ++n)
    AltKalman_Update(&kf, 0.0f, 1.0f, kDt);
  EXPECT_NEAR(kf.z, 1.0, 1e-5);
  EXPECT_NEAR(kf.v, 0.0, 1e-4);

  // The gains show as the response to a unit change of the measurement from the same state.
  AltitudeKalman a = kf;
  AltitudeKalman b = kf;
  AltKalman_Update(&a, 0.0f, 1.0f, kDt);
  AltKalman_Update(&b, 0.0f, 2.0f, kDt);
  EXPECT_NEAR(b.z - a.z, 0.00785, 5e-5);
  EXPECT_NEAR(b.v - a.v, 0.0154, 1e-4);
}

TEST(AltKalman_Update, MatchesTheMatrixFormWithUnequalCrossTerms) {
  AltitudeKalman kf = Filter();
  kf.z = 0.4f;
  kf.v = -0.3f;
  kf.P[0][0] = 0.5f;
  kf.P[0][1] = 0.3f;
  kf.P[1][0] = -0.2f;
  kf.P[1][1] = 0.8f;
  const double dt = 0.01, a = 2.0, m = 0.7;
  AltKalman_Update(&kf, static_cast<float>(a), static_cast<float>(m), static_cast<float>(dt));

  // x' = F x + B a, P' = F P F^T + diag(Q_z dt^2, Q_v dt), K = P' H^T / (H P' H^T + R),
  // x = x' + K (m - H x'), P = (I - K H) P'.
  const double F[2][2] = {{1, dt}, {0, 1}};
  const double P[2][2] = {{0.5, 0.3}, {-0.2, 0.8}};
  double pp[2][2] = {};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
          pp[r][c] += F[r][i] * P[i][j] * F[c][j];
  pp[0][0] += 0.01 * dt * dt;
  pp[1][1] += 0.03 * dt;
  const double z = 0.4 + (-0.3) * dt + 0.5 * a * dt * dt;
  const double v = -0.3 + a * dt;
  const double k[2] = {pp[0][0] / (pp[0][0] + 0.25), pp[1][0] / (pp[0][0] + 0.25)};
  EXPECT_NEAR(kf.z, z + k[0] * (m - z), 1e-6);
  EXPECT_NEAR(kf.v, v + k[1] * (m - z), 1e-6);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      EXPECT_NEAR(kf.P[r][c], pp[r][c] - k[r] * pp[0][c], 1e-6) << r << c;
    }
  }
}

TEST(AltKalman_Update, ZeroStepOnlyCorrects) {
  AltitudeKalman kf = Filter();
  AltKalman_Update(&kf, 5.0f, 1.0f, 0.0f);
  EXPECT_EQ(kf.z, 0.8f);  // gain 1 / (1 + 0.25)
  EXPECT_EQ(kf.v, 0.0f);
  EXPECT_EQ(kf.P[0][0], 1.0f - 0.8f);
  EXPECT_EQ(kf.P[0][1], 0.0f);
  EXPECT_EQ(kf.P[1][0], 0.0f);
  EXPECT_EQ(kf.P[1][1], 1.0f);
}

TEST(AltKalman_Update, MatchingMeasurementFollowsTheKinematics) {
  AltitudeKalman kf = Filter();
  kf.z = 2.0f;
  kf.v = -1.0f;
  const float a = 1.5f;
  for (int n = 0; n < 1000; ++n) {
    const float z_pred = kf.z + (0.5f * a * kDt * kDt + kf.v * kDt);
    const float v_pred = kf.v + a * kDt;
    AltKalman_Update(&kf, a, z_pred, kDt);
    ASSERT_EQ(kf.z, z_pred) << "step " << n;
    ASSERT_EQ(kf.v, v_pred) << "step " << n;
  }
  const double t = 1000 * 0.002;
  EXPECT_NEAR(kf.z, 2.0 - t + 0.5 * 1.5 * t * t, 1e-4);
  EXPECT_NEAR(kf.v, -1.0 + 1.5 * t, 1e-4);
}

}  // namespace
