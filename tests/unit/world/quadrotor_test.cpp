// The vehicle under the firmware's own mixer: hover, torques about the right axes, an integrator
// that creates no energy, and what the sensors see (the ground: ground_test.cpp).
#include "sim/world/quadrotor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "config.h"
#include "quad.h"

namespace sim::world {
namespace {

using Pulses = std::array<double, 4>;
using Eigen::Vector3d;

constexpr double kDt = 0.001;
constexpr double kMotorPeriodTicks = 4000.0;  // 250 Hz with 1 us timer ticks
constexpr Pulses kNoPulses = {0.0, 0.0, 0.0, 0.0};

// The pulses the firmware puts on its four motor outputs for a collective thrust and three torque
// commands: its own mixer and parameter record, then the PWM layer's duty-to-ticks truncation.
Pulses firmware_pulses(float throttle, float rol, float pit, float yaw) {
  static Quad_t q{};
  q.param = &Config_GetRobotParam()->quad_params;
  q.output.throttle = throttle;
  q.output.rol = rol;
  q.output.pit = pit;
  q.output.yaw = yaw;
  Quad_Mixer(&q);
  Pulses p{};
  for (int i = 0; i < 4; ++i)
    p[i] = std::floor(static_cast<double>(q.output.motor[i] * 4000.0f));
  return p;
}

Pulses all(double pulse_us) {
  return {pulse_us, pulse_us, pulse_us, pulse_us};
}

RigidBodyState at_height(double z_m) {
  RigidBodyState s;
  s.position_m = Vector3d(2.0, -3.0, z_m);
  return s;
}

RigidBodyState on_the_ground_heading(double heading_rad) {
  RigidBodyState s;
  s.position_m = Vector3d(1.0, 4.0, 0.0);
  s.attitude = Eigen::AngleAxisd(heading_rad, Vector3d::UnitZ());
  return s;
}

void run(Quadrotor &quad, double seconds, const Pulses &pulses) {
  const long steps = std::lround(seconds / kDt);
  for (long i = 0; i < steps; ++i)
    quad.step(kDt, pulses);
}

// A body with no air around it: no drag of any kind, rotors that neither lift nor turn it.
Airframe vacuum_body() {
  Airframe body;
  body.quadratic_drag_n_per_mps2.setZero();
  body.rotor_drag_coefficient = 0.0;
  body.rotor_vertical_drag_coefficient = 0.0;
  body.motor.thrust_coefficient = 0.0;
  body.motor.torque_coefficient = 0.0;
  return body;
}

double weight_n(const Quadrotor &quad) {
  return quad.airframe().mass_kg * quad.environment().gravity_mps2;
}

TEST(Hover, HoverPulseIsWithinFifteenMicrosecondsOfTheBaseThrottlePulse) {
  const Pulses base = firmware_pulses(Config_GetRobotParam()->quad_params.baseThrottle, 0, 0, 0);
  ASSERT_EQ(base[0], 1352.0);  // duty 0.21 * 0.3 + 0.275 = 0.338 of 4000 us
  const double hover = hover_pulse_us(Airframe{});
  std::printf("[ measured ] hover pulse %.2f us, base-throttle pulse %.0f us\n", hover, base[0]);
  EXPECT_NEAR(hover, base[0], 15.0);
}

TEST(Hover, ThrustBalancesWeightAndTheVehicleStaysPut) {
  Quadrotor quad;
  const Pulses hover = all(hover_pulse_us(quad.airframe(), quad.environment(), 10.0));
  quad.reset(at_height(10.0));
  quad.settle_motors(hover);
  EXPECT_NEAR(quad.total_thrust_n(), weight_n(quad), 1e-12);

  run(quad, 5.0, hover);
  const RigidBodyState &s = quad.state();
  EXPECT_NEAR((s.position_m - Vector3d(2.0, -3.0, 10.0)).norm(), 0.0, 1e-9);
  EXPECT_NEAR(s.velocity_mps.norm(), 0.0, 1e-9);
  EXPECT_NEAR(s.body_rate_rad_s.norm(), 0.0, 1e-12);
  EXPECT_NEAR(s.attitude.angularDistance(Eigen::Quaterniond::Identity()), 0.0, 1e-12);
  // In hover the accelerometer reads the thrust: one g up the body z axis.
  EXPECT_NEAR((quad.specific_force_mps2() - Vector3d(0, 0, kStandardGravity)).norm(), 0.0, 1e-9);
}

struct RotorDragCase {
  std::string name;
  double heading_rad;
  Vector3d velocity_mps;       // earth frame
  Vector3d wind_mps;           // earth frame
  Vector3d air_velocity_body;  // what the rotors move through, worked out by hand
};

void PrintTo(const RotorDragCase &c, std::ostream *os) {
  *os << c.name;
}

class RotorDragAtHover : public testing::TestWithParam<RotorDragCase> {};

// Each rotor at hover speed w pushes back on the air crossing its disc with k_d w v (1.19e-4 for
// the Hummingbird); the four together on 0.5 kg are what the accelerometer reads sideways, and what
// slows the vehicle: with no torque from it the vehicle stays level and its air-relative velocity
// in the rotor plane decays as exp(-4 c w t / m). Body drag is off so that only the rotors act.
TEST_P(RotorDragAtHover, PushesAgainstTheAirInTheRotorPlaneAndSlowsTheVehicle) {
  const RotorDragCase c = GetParam();
  Airframe frame;
  frame.quadratic_drag_n_per_mps2.setZero();
  Environment air;
  air.wind_mps = c.wind_mps;
  Quadrotor quad(frame, air);
  RigidBodyState s = at_height(30.0);
  s.attitude = Eigen::AngleAxisd(c.heading_rad, Vector3d::UnitZ());
  s.velocity_mps = c.velocity_mps;
  quad.reset(s);
  const Pulses hover = all(hover_pulse_us(frame, air, 30.0));
  quad.settle_motors(hover);

  const double w =
      std::sqrt(weight_n(quad) / (4.0 * frame.motor.thrust_coefficient * density_ratio(air, 30.0)));
  const double sigma = density_ratio(air, 30.0);
  const Vector3d k = 4.0 * sigma * w / frame.mass_kg *
                     Vector3d(frame.rotor_drag_coefficient, frame.rotor_drag_coefficient,
                              frame.rotor_vertical_drag_coefficient);  // per second
  const Vector3d expected =
      -k.cwiseProduct(c.air_velocity_body) + Vector3d(0.0, 0.0, kStandardGravity);
  EXPECT_NEAR((quad.specific_force_mps2() - expected).norm(), 0.0, 1e-9)
      << "read " << quad.specific_force_mps2().transpose() << ", expected " << expected.transpose();

  const double t = 0.2;
  run(quad, t, hover);
  Vector3d relative = c.velocity_mps - c.wind_mps;
  for (int i = 0; i < 3; ++i)
    relative[i] *= std::exp(-k[i] * t);  // in-plane gains are equal, so the heading is no matter
  EXPECT_NEAR((quad.state().velocity_mps - c.wind_mps - relative).norm(), 0.0,
              c.velocity_mps.z() != 0.0 ? 1e-4 : 1e-9);
  EXPECT_NEAR(quad.state().attitude.angularDistance(s.attitude), 0.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RotorDragAtHover,
    testing::Values(
        RotorDragCase{"MovingAlongBodyX", 0.0, Vector3d(3, 0, 0), Vector3d::Zero(),
                      Vector3d(3, 0, 0)},
        // Nose to the west: body +y then points south, so flying north is along body -y.
        RotorDragCase{"MovingNorthWithTheNoseWest", M_PI / 2.0, Vector3d(2, 0, 0), Vector3d::Zero(),
                      Vector3d(0, -2, 0)},
        RotorDragCase{"StandingInAWindFromTheWest", 0.0, Vector3d::Zero(), Vector3d(0, -4, 0),
                      Vector3d(0, 4, 0)},
        // Straight up the rotor axis: only k_z acts.
        RotorDragCase{"ClimbingStraightUp", 0.0, Vector3d(0, 0, 2), Vector3d::Zero(),
                      Vector3d(0, 0, 2)}),
    [](const testing::TestParamInfo<RotorDragCase> &i) { return i.param.name; });

struct TorqueCase {
  std::string name;
  float rol, pit, yaw;
  int axis;              // body axis the command must turn the vehicle about
  double feedback_sign;  // the firmware's rate feedback for that axis is feedback_sign * gyro
};

void PrintTo(const TorqueCase &c, std::ostream *os) {
  *os << c.name;
}

class PositiveTorqueCommand : public testing::TestWithParam<TorqueCase> {};

// The firmware closes pitch on +gyro.x, roll on -gyro.y and yaw on -gyro.z; a positive command out
// of its rate loop must raise that feedback, about that axis alone.
TEST_P(PositiveTorqueCommand, TurnsTheVehicleAboutItsOwnAxisSoThatItsFeedbackRises) {
  const TorqueCase c = GetParam();
  Quadrotor quad;
  const Pulses base = firmware_pulses(0.3f, 0, 0, 0);
  quad.reset(at_height(20.0));
  quad.settle_motors(base);
  run(quad, 0.1, firmware_pulses(0.3f, c.rol, c.pit, c.yaw));

  const Vector3d rate = quad.body_rate_rad_s();
  const double feedback = c.feedback_sign * rate[c.axis];
  // Clearly turning after 0.1 s: yaw, the weakest (reaction torque on Izz), well past 0.01 rad/s;
  // roll and pitch several times that.
  EXPECT_GT(feedback, 0.01);
  for (int other = 0; other < 3; ++other) {
    if (other == c.axis) continue;
    EXPECT_LT(std::abs(rate[other]), 1e-6 * feedback) << "axis " << other;
  }
}

INSTANTIATE_TEST_SUITE_P(FromTheFirmwaresMixer, PositiveTorqueCommand,
                         testing::Values(TorqueCase{"Pitch", 0.0f, 0.02f, 0.0f, 0, +1.0},
                                         TorqueCase{"Roll", 0.02f, 0.0f, 0.0f, 1, -1.0},
                                         TorqueCase{"Yaw", 0.0f, 0.0f, 0.02f, 2, -1.0}),
                         [](const testing::TestParamInfo<TorqueCase> &param) {
                           return param.param.name;
                         });

TEST(Geometry, MotorsSitOnTheDiagonalsWithDiagonalPairsTurningAlike) {
  const auto g = x_rotor_geometry(0.17);
  for (const RotorGeometry &r : g)
    EXPECT_NEAR(r.position_m.norm(), 0.17, 1e-12);
  EXPECT_EQ(g[0].spin, g[2].spin);
  EXPECT_EQ(g[1].spin, g[3].spin);
  EXPECT_EQ(g[0].spin, -g[1].spin);
  EXPECT_NEAR((g[0].position_m + g[2].position_m).norm(), 0.0, 1e-12);
  EXPECT_NEAR((g[1].position_m + g[3].position_m).norm(), 0.0, 1e-12);
}

// Kinetic plus potential energy of the rigid body.
double energy_j(const Quadrotor &quad) {
  const RigidBodyState &s = quad.state();
  const Airframe &a = quad.airframe();
  return 0.5 * a.mass_kg * s.velocity_mps.squaredNorm() +
         a.mass_kg * quad.environment().gravity_mps2 * s.position_m.z() +
         0.5 * s.body_rate_rad_s.dot(a.inertia_kg_m2 * s.body_rate_rad_s);
}

Vector3d earth_angular_momentum(const Quadrotor &quad) {
  const RigidBodyState &s = quad.state();
  return s.attitude * (quad.airframe().inertia_kg_m2 * s.body_rate_rad_s);
}

// Ten minutes of a tumbling spin about (nearly) the intermediate axis of a body with three
// different moments, no gravity, no drag, no rotors: energy and the angular momentum vector in the
// earth frame must stay put. A wrong sign in the gyroscopic term or in the quaternion rate keeps
// the energy but turns the momentum vector.
TEST(Integrator, CreatesNoEnergyInALongTorqueFreeTumble) {
  Airframe body = vacuum_body();
  body.inertia_kg_m2 = Vector3d(0.01, 0.02, 0.03).asDiagonal();
  Environment space;
  space.gravity_mps2 = 0.0;
  Quadrotor quad(body, space);
  RigidBodyState s = at_height(50.0);
  s.velocity_mps = Vector3d(0.3, 0.0, 0.0);
  s.body_rate_rad_s = Vector3d(0.05, 4.0, 0.05);
  quad.reset(s);

  const double e0 = energy_j(quad);
  const Vector3d l0 = earth_angular_momentum(quad);
  double worst_energy = 0.0;
  double worst_momentum = 0.0;
  double lowest_y_rate = s.body_rate_rad_s.y();
  for (int i = 0; i < 600000; ++i) {
    quad.step(kDt, kNoPulses);
    lowest_y_rate = std::min(lowest_y_rate, quad.body_rate_rad_s().y());
    if (i % 1000 == 0) {
      worst_energy = std::max(worst_energy, std::abs(energy_j(quad) - e0) / e0);
      worst_momentum =
          std::max(worst_momentum, (earth_angular_momentum(quad) - l0).norm() / l0.norm());
    }
  }
  const double final_energy = (energy_j(quad) - e0) / e0;
  std::printf("[ measured ] 600 s tumble at 1 ms: energy %+.3e (worst %.3e), momentum %.3e\n",
              final_energy, worst_energy, worst_momentum);
  EXPECT_LT(final_energy, 1e-12);  // nothing gained
  EXPECT_LT(worst_energy, 1e-6);
  EXPECT_LT(worst_momentum, 1e-5);
  // It did tumble: the spin about body y turned round at least once.
  EXPECT_LT(lowest_y_rate, -3.0);
}

TEST(Integrator, KeepsTheEnergyOfALongBallisticArcAndSensesFreeFall) {
  const Airframe body = vacuum_body();
  Quadrotor quad(body);
  RigidBodyState s = at_height(5000.0);
  s.velocity_mps = Vector3d(3.0, -2.0, 60.0);
  s.body_rate_rad_s = Vector3d(0.0, 0.0, 1.5);
  quad.reset(s);
  const double e0 = energy_j(quad);
  run(quad, 30.0, kNoPulses);
  ASSERT_FALSE(quad.on_ground());
  const double drift = (energy_j(quad) - e0) / e0;
  std::printf("[ measured ] 30 s ballistic arc at 1 ms: energy %+.3e\n", drift);
  EXPECT_LT(std::abs(drift), 1e-12);
  EXPECT_NEAR(quad.specific_force_mps2().norm(), 0.0, 1e-12);
}

TEST(Environment, AirFollowsTheVehiclesAltitudeAboveSeaLevel) {
  Environment hills;
  hills.ground_altitude_m = 400.0;
  Quadrotor quad(Airframe{}, hills);
  quad.reset(at_height(600.0));
  const AirState expected = standard_atmosphere(1000.0);
  EXPECT_DOUBLE_EQ(quad.air().pressure_pa, expected.pressure_pa);
  EXPECT_DOUBLE_EQ(quad.air().temperature_k, expected.temperature_k);
  EXPECT_DOUBLE_EQ(quad.air().density_kg_m3, expected.density_kg_m3);
}

TEST(Environment, MagneticFieldTurnsIntoTheBodyFrameWithTheHeading) {
  Quadrotor quad;
  quad.reset(on_the_ground_heading(M_PI / 2.0));  // nose to the west
  const Vector3d b = quad.magnetic_field_body_t();
  // North is now off the right-hand side, body -y; the downward part stays on body -z.
  EXPECT_NEAR((b - Vector3d(0.0, -21e-6, -44e-6)).norm(), 0.0, 1e-18);
}

}  // namespace
}  // namespace sim::world
