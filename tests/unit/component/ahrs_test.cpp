#include "ahrs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr float kRate = 400.0f;

AHRS_t Estimator(const AHRS_Magn_t *magn = nullptr) {
  AHRS_t ahrs;
  EXPECT_EQ(AHRS_Init(&ahrs, magn, kRate), 0);
  return ahrs;
}

AHRS_Eulr_t Angles(const AHRS_t &ahrs) {
  AHRS_Eulr_t e;
  EXPECT_EQ(AHRS_GetEulr(&e, &ahrs), 0);
  return e;
}

bool SameQuat(const AHRS_Quaternion_t &a, const AHRS_Quaternion_t &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

double Norm(const AHRS_Quaternion_t &q) {
  return std::sqrt(double{q.q0} * q.q0 + double{q.q1} * q.q1 + double{q.q2} * q.q2 +
                   double{q.q3} * q.q3);
}

// An attitude from its angles, in double precision: yaw about z, then rol about the new y, then
// pit about the body x (the read-out's order).
struct Attitude {
  double q0, q1, q2, q3;

  static Attitude From(double yaw, double pit, double rol) {
    const Attitude z{std::cos(yaw / 2), 0, 0, std::sin(yaw / 2)};
    const Attitude x{std::cos(pit / 2), std::sin(pit / 2), 0, 0};
    const Attitude y{std::cos(rol / 2), 0, std::sin(rol / 2), 0};
    return z.Times(y).Times(x);
  }
  Attitude Times(const Attitude &b) const {
    return {q0 * b.q0 - q1 * b.q1 - q2 * b.q2 - q3 * b.q3,
            q0 * b.q1 + q1 * b.q0 + q2 * b.q3 - q3 * b.q2,
            q0 * b.q2 - q1 * b.q3 + q2 * b.q0 + q3 * b.q1,
            q0 * b.q3 + q1 * b.q2 - q2 * b.q1 + q3 * b.q0};
  }
  // An earth-frame vector seen from the body: R^T v.
  void ToBody(const double v[3], double out[3]) const {
    const double r[3][3] = {
        {1 - 2 * (q2 * q2 + q3 * q3), 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2)},
        {2 * (q1 * q2 + q0 * q3), 1 - 2 * (q1 * q1 + q3 * q3), 2 * (q2 * q3 - q0 * q1)},
        {2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), 1 - 2 * (q1 * q1 + q2 * q2)}};
    for (int i = 0; i < 3; ++i)
      out[i] = r[0][i] * v[0] + r[1][i] * v[1] + r[2][i] * v[2];
  }
  AHRS_Quaternion_t AsFloat() const {
    return {static_cast<float>(q0), static_cast<float>(q1), static_cast<float>(q2),
            static_cast<float>(q3)};
  }
  // The accelerometer reading at rest, in g.
  AHRS_Accl_t Gravity() const {
    const double up[3] = {0, 0, 1};
    double b[3];
    ToBody(up, b);
    return {static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2])};
  }
  // A field pointing along earth x, dipping 60 degrees down, in arbitrary units.
  AHRS_Magn_t Field() const {
    const double earth[3] = {0.25, 0.0, -0.433};
    double b[3];
    ToBody(earth, b);
    return {static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2])};
  }
};

const AHRS_Accl_t kLevel = {0.0f, 0.0f, 9.8f};
const AHRS_Gyro_t kStill = {0.0f, 0.0f, 0.0f};
const AHRS_Magn_t kNoField = {0.0f, 0.0f, 0.0f};

TEST(AHRS_Init, PicksTheStartFromTheFieldRecord) {
  const AHRS_t none = Estimator(nullptr);
  EXPECT_TRUE(SameQuat(none.quat, {1.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(none.inv_sample_freq, 0.0025f);

  const AHRS_t zero = Estimator(&kNoField);
  EXPECT_TRUE(SameQuat(zero.quat, {0.80088454f, 0.008623642f, -0.0028326712f, 0.59874994f}));
  EXPECT_EQ(zero.inv_sample_freq, 0.0025f);

  EXPECT_EQ(AHRS_Init(nullptr, &kNoField, kRate), -1);
}

TEST(AHRS_Init, FieldStartIsLevelAndFacesTheFieldsHeading) {
  for (const double psi : {0.0, 0.7, -2.0, 3.0}) {
    const AHRS_Magn_t magn = {static_cast<float>(3 * std::cos(psi)),
                              static_cast<float>(3 * std::sin(psi)), -5.0f};
    const AHRS_t ahrs = Estimator(&magn);
    EXPECT_NEAR(Norm(ahrs.quat), 1.0, 1e-7) << "psi " << psi;
    const AHRS_Eulr_t e = Angles(ahrs);
    EXPECT_EQ(e.pit, 0.0f);
    EXPECT_EQ(e.rol, 0.0f);
    EXPECT_NEAR(e.yaw, -psi, 1e-6) << "psi " << psi;

    // Level and at rest, that start is already where the nine-axis step settles.
    AHRS_t run = ahrs;
    for (int n = 0; n < 400; ++n)
      AHRS_Update(&run, &kLevel, &kStill, &magn);
    EXPECT_NEAR(Angles(run).yaw, -psi, 1e-4) << "psi " << psi;
  }
}

TEST(AHRS_Update, RestAndLevelKeepsTheIdentityWithinInvSqrtAccuracy) {
  AHRS_t ahrs = Estimator();
  for (int n = 0; n < 100; ++n) {
    ASSERT_EQ(AHRS_UpdateIMU(&ahrs, &kLevel, &kStill), 0);
    ASSERT_EQ(ahrs.quat.q0, 0.99999565f) << "step " << n;
    ASSERT_EQ(ahrs.quat.q1, 0.0f);
    ASSERT_EQ(ahrs.quat.q2, 0.0f);
    ASSERT_EQ(ahrs.quat.q3, 0.0f);
  }
  const AHRS_Eulr_t e = Angles(ahrs);
  EXPECT_EQ(e.yaw, 0.0f);
  EXPECT_EQ(e.pit, 0.0f);
  EXPECT_EQ(e.rol, 0.0f);
}

TEST(AHRS_Update, WithoutFieldIsExactlyTheSixAxisStep) {
  const AHRS_Accl_t accl = {0.1f, -0.3f, 0.9f};
  const AHRS_Gyro_t gyro = {0.2f, -0.1f, 0.4f};
  const AHRS_Magn_t field = {0.3f, 0.1f, -0.4f};
  for (const AHRS_Magn_t *magn : {static_cast<const AHRS_Magn_t *>(nullptr), &kNoField}) {
    AHRS_t six = Estimator();
    AHRS_t nine = Estimator();
    for (int n = 0; n < 50; ++n) {
      // A nine-axis step with a field in between must not leave its gain behind.
      AHRS_t scratch = Estimator();
      AHRS_Update(&scratch, &accl, &gyro, &field);
      ASSERT_EQ(AHRS_UpdateIMU(&six, &accl, &gyro), 0);
      ASSERT_EQ(AHRS_Update(&nine, &accl, &gyro, magn), 0);
      ASSERT_TRUE(SameQuat(six.quat, nine.quat)) << "step " << n;
    }
  }
}

TEST(AHRS_Update, EachKindOfStepCorrectsAtItsOwnGain) {
  // From the identity the normalised gradient is orthogonal to the quaternion, so one step from
  // rest turns the attitude by the gain times the step length.
  const AHRS_Accl_t tilted = {0.0f, 0.5f, 0.8f};
  const AHRS_Magn_t field = {0.3f, 0.1f, -0.4f};
  const auto turn = [](const AHRS_t &a) {
    return std::sqrt(double{a.quat.q1} * a.quat.q1 + double{a.quat.q2} * a.quat.q2 +
                     double{a.quat.q3} * a.quat.q3);
  };
  for (int round = 0; round < 2; ++round) {
    AHRS_t nine = Estimator();
    AHRS_Update(&nine, &tilted, &kStill, &field);
    EXPECT_NEAR(turn(nine), 0.041 * 0.0025, 1e-8);
    AHRS_t six = Estimator();
    AHRS_UpdateIMU(&six, &tilted, &kStill);
    EXPECT_NEAR(turn(six), 0.033 * 0.0025, 1e-8);
  }
}

TEST(AHRS_Update, ZeroAccelerationIntegratesTheRateOnly) {
  const AHRS_Accl_t none = {0.0f, 0.0f, 0.0f};
  const AHRS_Gyro_t yaw_rate = {0.0f, 0.0f, 1.0f};
  const AHRS_Magn_t field = {0.3f, 0.1f, -0.4f};
  AHRS_t six = Estimator();
  AHRS_t nine = Estimator();
  for (int n = 0; n < 400; ++n) {
    AHRS_UpdateIMU(&six, &none, &yaw_rate);
    AHRS_Update(&nine, &none, &yaw_rate, &field);
  }
  EXPECT_TRUE(SameQuat(six.quat, nine.quat));  // the field is ignored too
  const AHRS_Eulr_t e = Angles(six);
  EXPECT_NEAR(e.yaw, 1.0, 1e-4);  // one second at 1 rad/s
  EXPECT_EQ(e.pit, 0.0f);
  EXPECT_EQ(e.rol, 0.0f);
  EXPECT_NEAR(Norm(six.quat), 1.0, 1e-5);
}

TEST(AHRS_Update, SixAxisConvergesToTheAttitudeTheAccelerometerImplies) {
  struct Case {
    double pit, rol;
  };
  const Case cases[] = {{0.3, 0.0}, {0.0, -0.25}, {-0.2, 0.15}};
  for (const Case &c : cases) {
    const Attitude truth = Attitude::From(0.0, c.pit, c.rol);
    AHRS_t ahrs = Estimator();
    const AHRS_Accl_t accl = truth.Gravity();
    for (int n = 0; n < 20 * 400; ++n)
      AHRS_UpdateIMU(&ahrs, &accl, &kStill);
    const AHRS_Eulr_t e = Angles(ahrs);
    EXPECT_NEAR(e.pit, c.pit, 2e-3) << c.pit << ", " << c.rol;
    EXPECT_NEAR(e.rol, c.rol, 2e-3) << c.pit << ", " << c.rol;
  }
}

TEST(AHRS_Update, SixAxisLevelsATiltedStart) {
  AHRS_t ahrs = Estimator();
  ahrs.quat = Attitude::From(0.5, 0.35, -0.2).AsFloat();
  for (int n = 0; n < 20 * 400; ++n)
    AHRS_UpdateIMU(&ahrs, &kLevel, &kStill);
  const AHRS_Eulr_t e = Angles(ahrs);
  EXPECT_NEAR(e.pit, 0.0, 2e-3);
  EXPECT_NEAR(e.rol, 0.0, 2e-3);
}

TEST(AHRS_Update, NineAxisConvergesInAllThreeAngles) {
  const Attitude truth = Attitude::From(0.8, -0.2, 0.3);
  const AHRS_Accl_t accl = truth.Gravity();
  const AHRS_Magn_t magn = truth.Field();
  AHRS_t ahrs = Estimator();
  for (int n = 0; n < 30 * 400; ++n)
    AHRS_Update(&ahrs, &accl, &kStill, &magn);
  const AHRS_Eulr_t e = Angles(ahrs);
  EXPECT_NEAR(e.yaw, 0.8, 3e-3);
  EXPECT_NEAR(e.pit, -0.2, 3e-3);
  EXPECT_NEAR(e.rol, 0.3, 3e-3);
  EXPECT_NEAR(Norm(ahrs.quat), 1.0, 1e-5);
}

TEST(AHRS_Update, NullArgumentsWriteNothing) {
  const AHRS_Accl_t accl = {0.1f, 0.2f, 0.9f};
  const AHRS_Gyro_t gyro = {0.3f, 0.0f, 0.0f};
  AHRS_t ahrs = Estimator();
  const AHRS_t before = ahrs;
  EXPECT_EQ(AHRS_UpdateIMU(nullptr, &accl, &gyro), -1);
  EXPECT_EQ(AHRS_UpdateIMU(&ahrs, nullptr, &gyro), -1);
  EXPECT_EQ(AHRS_UpdateIMU(&ahrs, &accl, nullptr), -1);
  EXPECT_EQ(AHRS_Update(nullptr, &accl, &gyro, &kNoField), -1);
  EXPECT_EQ(AHRS_Update(&ahrs, nullptr, &gyro, &kNoField), -1);
  EXPECT_EQ(AHRS_Update(&ahrs, &accl, nullptr, &kNoField), -1);
  EXPECT_TRUE(SameQuat(ahrs.quat, before.quat));
  EXPECT_EQ(ahrs.inv_sample_freq, before.inv_sample_freq);

  AHRS_Eulr_t e = {7.0f, 8.0f, 9.0f};
  EXPECT_EQ(AHRS_GetEulr(&e, nullptr), -1);
  EXPECT_EQ(AHRS_GetEulr(nullptr, &ahrs), -1);
  EXPECT_EQ(e.yaw, 7.0f);
  EXPECT_EQ(e.pit, 8.0f);
  EXPECT_EQ(e.rol, 9.0f);
}

TEST(AHRS_Update, NonFiniteInputPropagates) {
  const AHRS_Gyro_t gyro = {std::nanf(""), 0.0f, 0.0f};
  AHRS_t ahrs = Estimator();
  EXPECT_EQ(AHRS_UpdateIMU(&ahrs, &kLevel, &gyro), 0);
  EXPECT_TRUE(std::isnan(ahrs.quat.q0));
}

TEST(AHRS_GetEulr, NamesTheXAnglepitAndTheYAnglerol) {
  struct Case {
    double yaw, pit, rol;
  };
  const Case cases[] = {{0.0, 0.4, 0.0}, {0.0, 0.0, -0.6}, {1.2, 0.0, 0.0}, {-2.5, 0.3, 0.2}};
  for (const Case &c : cases) {
    AHRS_t ahrs = Estimator();
    ahrs.quat = Attitude::From(c.yaw, c.pit, c.rol).AsFloat();
    const AHRS_Eulr_t e = Angles(ahrs);
    EXPECT_NEAR(e.yaw, c.yaw, 1e-6);
    EXPECT_NEAR(e.pit, c.pit, 1e-6);
    EXPECT_NEAR(e.rol, c.rol, 1e-6);
  }
}

TEST(AHRS_GetEulr, ClampsrolAtTheRightAngleWithTheSignOfItsSine) {
  struct Case {
    AHRS_Quaternion_t q;
    float rol;
  };
  const Case cases[] = {
      {{1.0f, 0.0f, 0.5f, 0.0f}, 1.5707964f},        // sine exactly 1
      {{0.7072f, 0.0f, 0.7072f, 0.0f}, 1.5707964f},  // past 1 through rounding
      {{0.7072f, 0.0f, -0.7072f, 0.0f}, -1.5707964f},
      {{0.7072f, 0.0f, 0.0f, 0.7072f}, 0.0f},         // q3 q1 term: 0
      {{0.0f, 0.7072f, 0.0f, 0.7072f}, -1.5707964f},  // through the -q3 q1 term
  };
  for (const Case &c : cases) {
    AHRS_t ahrs = Estimator();
    ahrs.quat = c.q;
    EXPECT_EQ(Angles(ahrs).rol, c.rol) << c.q.q0 << " " << c.q.q1 << " " << c.q.q2 << " " << c.q.q3;
  }
}

}  // namespace
