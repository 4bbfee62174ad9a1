/*
 * Checks an attitude estimator that blends gyroscope, accelerometer and optional field readings
 * into a quaternion, and its read-out as yaw, pit and rol. Attitude turns chosen angles into a
 * double-precision quaternion and from that into the readings of a body at rest; the estimator is
 * stepped on these and has to arrive at the chosen angles. Single steps are compared with
 * ReferenceStep, which computes the same step from an explicit Jacobian. Other tests pin start
 * values, gains and the results for null, zero and NaN input. Estimators are created inside the
 * tests, so no state passes between them through the fixtures here.
 */
#include "ahrs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// 400 steps make one second: loops such as 20 * 400 are seconds of run time, and the step length
// is 0.0025 s.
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
    // Half angles enter the quaternions: pit 0.3 alone gives q0 = cos 0.15 = 0.9888 and q1 = sin
    // 0.15 = 0.1494. The product does not commute, so the factor order z, y, x fixes the meaning
    // of the angles.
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
    // r turns body vectors into the earth frame; summing over its rows for a fixed column applies
    // the transpose, which turns earth vectors into the body frame.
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
    // The length is 0.5 and the tangent of the dip 0.433 / 0.25 = 1.732. A body with yaw 0 faces
    // along this field, so nine-axis yaw settles at the yaw put into From.
    const double earth[3] = {0.25, 0.0, -0.433};
    double b[3];
    ToBody(earth, b);
    return {static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2])};
  }
};

// Length 9.8 here and 1 from Gravity() serve equally, because the step divides by the length and
// keeps the direction.
const AHRS_Accl_t kLevel = {0.0f, 0.0f, 9.8f};
const AHRS_Gyro_t kStill = {0.0f, 0.0f, 0.0f};
const AHRS_Magn_t kNoField = {0.0f, 0.0f, 0.0f};

TEST(AHRS_Init, PicksTheStartFromTheFieldRecord) {
  const AHRS_t none = Estimator(nullptr);
  EXPECT_TRUE(SameQuat(none.quat, {1.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(none.inv_sample_freq, 0.0025f);

  // A zero record is not the same as a null pointer here: init computes a start from it, which is
  // neither level nor the identity. AHRS_Update, in contrast, treats both as no field.
  const AHRS_t zero = Estimator(&kNoField);
  EXPECT_TRUE(SameQuat(zero.quat, {0.80088454f, 0.008623642f, -0.0028326712f, 0.59874994f}));
  EXPECT_EQ(zero.inv_sample_freq, 0.0025f);

  EXPECT_EQ(AHRS_Init(nullptr, &kNoField, kRate), -1);
}

TEST(AHRS_Init, FieldStartIsLevelAndFacesTheFieldsHeading) {
  for (const double psi : {0.0, 0.7, -2.0, 3.0}) {
    // The horizontal part has length 3 and lies at angle psi from body x, so the body itself is
    // turned by -psi from the field's heading. The vertical part must not leak into pit or rol,
    // which are expected to be exactly zero.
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
    // Level gravity at the identity gives a zero gradient, so normalising it must yield zeros and
    // not NaN. q0 settles at 0.99999565 rather than 1 because of the approximate inverse square
    // root, and does not drift over 100 steps.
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
  // The start is the identity, so q1 to q3 hold nothing but the correction, and their length is
  // the gain times 0.0025: 1.025e-4 for nine axes, 8.25e-5 for six.
  const auto turn = [](const AHRS_t &a) {
    return std::sqrt(double{a.quat.q1} * a.quat.q1 + double{a.quat.q2} * a.quat.q2 +
                     double{a.quat.q3} * a.quat.q3);
  };
  // The second round runs a nine-axis step right after a six-axis one, so a gain kept from the
  // previous call would be seen in both directions.
  for (int round = 0; round < 2; ++round) {
    AHRS_t nine = Estimator();
    AHRS_Update(&nine, &tilted, &kStill, &field);
    EXPECT_NEAR(turn(nine), 0.041 * 0.0025, 1e-8);
    AHRS_t six = Estimator();
    AHRS_UpdateIMU(&six, &tilted, &kStill);
    EXPECT_NEAR(turn(six), 0.033 * 0.0025, 1e-8);
  }
}

// One estimator step done the long way, in double precision: the gyroscope rate, then the
// gradient as J^T f from the Jacobian rows, normalised, scaled by the gain and subtracted, then
// one Euler step and an exact renormalisation.
Attitude ReferenceStep(const AHRS_Quaternion_t &qf, const AHRS_Accl_t &accl,
                       const AHRS_Gyro_t &gyro, const AHRS_Magn_t *magn, double beta) {
  // The acceleration, the field if given, and the gradient must be non-zero, since they are
  // divided by their lengths with no guard. If q agreed exactly with the measured gravity, a
  // six-axis gradient would vanish and the result be NaN.
  const double q0 = qf.q0, q1 = qf.q1, q2 = qf.q2, q3 = qf.q3;
  const double gx = gyro.x, gy = gyro.y, gz = gyro.z;
  double dq[4] = {0.5 * (-q1 * gx - q2 * gy - q3 * gz), 0.5 * (q0 * gx + q2 * gz - q3 * gy),
                  0.5 * (q0 * gy - q1 * gz + q3 * gx), 0.5 * (q0 * gz + q1 * gy - q2 * gx)};

  const double an =
      std::sqrt(double{accl.x} * accl.x + double{accl.y} * accl.y + double{accl.z} * accl.z);
  const double ax = accl.x / an, ay = accl.y / an, az = accl.z / an;
  // Rows 0 to 2 are the gravity direction predicted from q minus the measured one. Rows 3 to 5
  // stay zero, and unused, without a field.
  double f[6] = {2 * (q1 * q3 - q0 * q2) - ax,
                 2 * (q0 * q1 + q2 * q3) - ay,
                 1 - 2 * (q1 * q1 + q2 * q2) - az,
                 0,
                 0,
                 0};
  double J[6][4] = {{-2 * q2, 2 * q3, -2 * q0, 2 * q1},
                    {2 * q1, 2 * q0, 2 * q3, 2 * q2},
                    {0, -4 * q1, -4 * q2, 0}};
  int rows = 3;
  if (magn != nullptr) {
    const double mn = std::sqrt(double{magn->x} * magn->x + double{magn->y} * magn->y +
                                double{magn->z} * magn->z);
    const double mx = magn->x / mn, my = magn->y / mn, mz = magn->z / mn;
    // hx and hy are the measured field turned into the earth frame. bx keeps their length and
    // drops their direction, so the reference field lies in the earth x-z plane and the correction
    // pulls yaw towards the field's heading.
    const double hx = mx * (q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3) + 2 * my * (q1 * q2 - q0 * q3) +
                      2 * mz * (q0 * q2 + q1 * q3);
    const double hy = 2 * mx * (q0 * q3 + q1 * q2) + my * (q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3) +
                      2 * mz * (q2 * q3 - q0 * q1);
    const double bx = std::sqrt(hx * hx + hy * hy);
    const double bz = 2 * mx * (q1 * q3 - q0 * q2) + 2 * my * (q0 * q1 + q2 * q3) +
                      mz * (q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3);
    f[3] = bx * (0.5 - q2 * q2 - q3 * q3) + bz * (q1 * q3 - q0 * q2) - mx;
    f[4] = bx * (q1 * q2 - q0 * q3) + bz * (q0 * q1 + q2 * q3) - my;
    f[5] = bx * (q0 * q2 + q1 * q3) + bz * (0.5 - q1 * q1 - q2 * q2) - mz;
    // Partial derivatives of f[3] to f[5] by q0 to q3, with bx and bz held constant although they
    // were computed from q.
    const double m_rows[3][4] = {
        {-bz * q2, bz * q3, -2 * bx * q2 - bz * q0, -2 * bx * q3 + bz * q1},
        {-bx * q3 + bz * q1, bx * q2 + bz * q0, bx * q1 + bz * q3, -bx * q0 + bz * q2},
        {bx * q2, bx * q3 - 2 * bz * q1, bx * q0 - 2 * bz * q2, bx * q1}};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        J[3 + r][c] = m_rows[r][c];
    rows = 6;
  }
  double grad[4] = {0, 0, 0, 0};
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 4; ++c)
      grad[c] += J[r][c] * f[r];
  const double gn =
      std::sqrt(grad[0] * grad[0] + grad[1] * grad[1] + grad[2] * grad[2] + grad[3] * grad[3]);
  const double dt = 1.0 / kRate;
  double q[4] = {q0, q1, q2, q3};
  // Dividing by gn leaves the direction of the gradient, so the correction has length beta however
  // large the error is.
  for (int c = 0; c < 4; ++c)
    q[c] += (dq[c] - beta * grad[c] / gn) * dt;
  const double qn = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  return {q[0] / qn, q[1] / qn, q[2] / qn, q[3] / qn};
}

TEST(AHRS_Update, OneStepMatchesTheGradientFromTheJacobian) {
  // Attitudes, rates and fields far from any symmetry, so that every Jacobian entry, every
  // objective term and the gain show in the result.
  struct Case {
    double yaw, pit, rol;
    AHRS_Accl_t accl;
    AHRS_Gyro_t gyro;
    AHRS_Magn_t field;
    bool nine_axis;
  };
  // The first two rows return as rows three and four with a field added, so the same motion goes
  // through both kinds of step. One field is about 34 long and the other two under 1, which checks
  // that its length is divided out.
  const Case cases[] = {
      {0.4, -0.3, 0.2, {0.31f, -0.12f, 0.93f}, {0.7f, -0.4f, 1.1f}, {0.0f, 0.0f, 0.0f}, false},
      {-2.2, 0.6, -0.5, {-0.2f, 0.45f, 0.8f}, {-0.9f, 0.3f, 0.2f}, {0.0f, 0.0f, 0.0f}, false},
      {0.4, -0.3, 0.2, {0.31f, -0.12f, 0.93f}, {0.7f, -0.4f, 1.1f}, {0.3f, 0.1f, -0.4f}, true},
      {-2.2, 0.6, -0.5, {-0.2f, 0.45f, 0.8f}, {-0.9f, 0.3f, 0.2f}, {-12.0f, 31.0f, 7.0f}, true},
      {1.3, 0.1, 0.9, {0.05f, 0.7f, 0.6f}, {0.0f, 0.0f, -0.5f}, {0.2f, -0.6f, -0.1f}, true},
  };
  for (const Case &c : cases) {
    AHRS_t ahrs = Estimator();
    ahrs.quat = Attitude::From(c.yaw, c.pit, c.rol).AsFloat();
    const AHRS_Quaternion_t start = ahrs.quat;
    const int8_t rc = c.nine_axis ? AHRS_Update(&ahrs, &c.accl, &c.gyro, &c.field)
                                  : AHRS_UpdateIMU(&ahrs, &c.accl, &c.gyro);
    ASSERT_EQ(rc, 0);
    const Attitude want = ReferenceStep(start, c.accl, c.gyro, c.nine_axis ? &c.field : nullptr,
                                        c.nine_axis ? 0.041 : 0.033);
    // The float result carries InvSqrt's uniform scale error; compare directions only.
    const double n = Norm(ahrs.quat);
    EXPECT_NEAR(ahrs.quat.q0 / n, want.q0, 2e-7) << "case yaw " << c.yaw;
    EXPECT_NEAR(ahrs.quat.q1 / n, want.q1, 2e-7) << "case yaw " << c.yaw;
    EXPECT_NEAR(ahrs.quat.q2 / n, want.q2, 2e-7) << "case yaw " << c.yaw;
    EXPECT_NEAR(ahrs.quat.q3 / n, want.q3, 2e-7) << "case yaw " << c.yaw;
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
    // The correction moves the quaternion by at most 0.033 per second, which is 0.066 rad/s of
    // angle. From the identity, 0.3 rad takes about 4.5 s, so 20 s leaves time to settle.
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
  // Yaw is left unchecked because gravity does not depend on it.
  EXPECT_NEAR(e.pit, 0.0, 2e-3);
  EXPECT_NEAR(e.rol, 0.0, 2e-3);
}

TEST(AHRS_Update, NineAxisConvergesInAllThreeAngles) {
  const Attitude truth = Attitude::From(0.8, -0.2, 0.3);
  const AHRS_Accl_t accl = truth.Gravity();
  const AHRS_Magn_t magn = truth.Field();
  AHRS_t ahrs = Estimator();
  // At 0.082 rad/s the yaw of 0.8 rad alone needs nearly 10 s, hence 30 s. The estimator starts
  // from the identity, not from the field.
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
  // Return code 0 means the pointers were valid; it says nothing about the numbers, so a NaN rate
  // ends up in the quaternion.
  EXPECT_EQ(AHRS_UpdateIMU(&ahrs, &kLevel, &gyro), 0);
  EXPECT_TRUE(std::isnan(ahrs.quat.q0));
}

TEST(AHRS_GetEulr, NamesTheXAnglepitAndTheYAnglerol) {
  struct Case {
    double yaw, pit, rol;
  };
  // -2.5 lies beyond a quarter turn, so yaw must be resolved over the full circle, and the last
  // row combines all three angles to check their order.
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
  // The sine of rol is 2 * (q0 * q2 - q3 * q1). For 0.7072 it is 2 * 0.7072^2 = 1.00028, where a
  // plain arcsine gives NaN, so the read-out must return a right angle with that sign. The
  // quaternions are set directly and need not have unit length.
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
