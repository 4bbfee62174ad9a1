// The aerodynamic loads against hand calculations: thrust in thinner or thicker air, body drag on
// the speed's magnitude, rotor drag at the hubs and the moments it gives, the rotors' yaw damping,
// the rolling moment and the turning drag of the airframes that publish them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "sim/world/quadrotor.h"

namespace sim::world {
namespace {

using Eigen::Vector3d;

struct AirCase {
  const char *what;
  double ground_altitude_m;
  double ground_temperature_c;  // NaN: the standard day's
  double density_kg_m3;         // from p M / (R T), worked out by hand
  double hover_pulse_us;        // 1148 + 684 sqrt(m g / (4 kT sigma)) / 1500
};

// The ISA table gives 1.2250 kg/m^3 at sea level and 1.0066 at 2000 m (79 495 Pa, 275.15 K); a
// 30 C day at 2000 m is 28 K above it (81 260 Pa from the warmer column below); a -20 C day at
// sea level keeps 101 325 Pa at 253.15 K.
TEST(Thrust, TheHoverPulseFollowsTheAirsDensityAsTheThrustLawSays) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const AirCase cases[] = {
      {"sea level, standard day", 0.0, nan, 1.22498, 1361.92},
      {"2000 m, standard day", 2000.0, nan, 1.00648, 1384.00},
      {"2000 m at 30 C", 2000.0, 30.0, 0.93378, 1393.02},
      {"sea level at -20 C", 0.0, -20.0, 1.39434, 1348.51},
  };
  for (const AirCase &c : cases) {
    Environment env;
    env.ground_altitude_m = c.ground_altitude_m;
    env.ground_temperature_k = c.ground_temperature_c + 273.15;
    EXPECT_NEAR(air_at(env).density_kg_m3, c.density_kg_m3, 1e-5) << c.what;
    const double pulse = hover_pulse_us(Airframe{}, env);
    EXPECT_NEAR(pulse, c.hover_pulse_us, 0.01) << c.what;

    // At that pulse the rotors carry the weight; at the sea-level pulse they carry sigma of it.
    // Off the ground, its feet clear, in the air 0.2 m up.
    Quadrotor quad(Airframe{}, env);
    RigidBodyState s;
    s.position_m.z() = 0.2;
    quad.reset(s);
    const double here = hover_pulse_us(Airframe{}, env, 0.2);
    quad.settle_motors({here, here, here, here});
    EXPECT_NEAR(quad.specific_force_mps2().z(), kStandardGravity, 1e-6) << c.what;
    const double sea = hover_pulse_us(Airframe{});
    quad.settle_motors({sea, sea, sea, sea});
    EXPECT_NEAR(quad.specific_force_mps2().z(),
                kStandardGravity * air_at(env, 0.2).density_kg_m3 / kReferenceAirDensityKgM3, 1e-6)
        << c.what;
  }
}

struct LoadCase {
  const char *what;
  std::function<Airframe()> airframe;
  double ground_altitude_m;
  bool hovering;             // rotors at the hover speed, else stopped
  Vector3d velocity_mps;     // earth frame, level, heading north
  Vector3d body_rate_rad_s;  // body frame
  Vector3d force_n;          // body frame, all but gravity: worked out by hand
  Vector3d torque_nm;        // body frame
};

// Hand figures. Hummingbird: m 0.5 kg, L 0.17 m (hubs at +-0.1202 m on both axes), hover
// w = sqrt(0.5 g / (4 5.57e-6)) = 469.124 rad/s, k_d 1.19e-4, k_z 2.32e-4, k_Q 1.36e-7, body c_D
// 0.5e-2, 0.5e-2, 1e-2. Iris: hover w = sqrt(1.535 g / (4 5.84e-6)) = 802.746 rad/s, rolling
// moment 1e-6. SIH: turning drag 0.025, body drag 1.0.
const LoadCase kLoads[] = {
    // |v| = 5: F = -5 (0.5e-2 3, 0.5e-2 4, 0) with the rotors stopped.
    {"body drag on the speed's magnitude", hummingbird, 0.0, false, Vector3d(3, 4, 0),
     Vector3d::Zero(), Vector3d(-0.075, -0.1, 0.0), Vector3d::Zero()},
    // |v| = 2 down: F_z = +2 1e-2 2.
    {"body drag falling", hummingbird, 0.0, false, Vector3d(0, 0, -2), Vector3d::Zero(),
     Vector3d(0, 0, 0.04), Vector3d::Zero()},
    // 2000 m: sigma = 1.00648 / 1.22498 = 0.821629 of the sea-level drag.
    {"body drag in the thin air at 2000 m", hummingbird, 2000.0, false, Vector3d(3, 4, 0),
     Vector3d::Zero(), Vector3d(-0.0616222, -0.0821629, 0.0), Vector3d::Zero()},
    // Thrust 0.5 g; rotor drag 4 w k_d 3 = 0.669909 N against x, body drag 3^2 0.5e-2 = 0.045.
    {"rotor drag across the discs at hover", hummingbird, 0.0, true, Vector3d(3, 0, 0),
     Vector3d::Zero(), Vector3d(-0.714909, 0.0, 4.903325), Vector3d::Zero()},
    // Climbing at 2 m/s: 4 w k_z 2 = 0.870694 N down the axis plus body drag 2^2 1e-2.
    {"rotor drag along the axis climbing", hummingbird, 0.0, true, Vector3d(0, 0, 2),
     Vector3d::Zero(), Vector3d(0.0, 0.0, 4.903325 - 0.870694 - 0.04), Vector3d::Zero()},
    // Rolling at 1 rad/s: each hub moves up or down at 0.1202 m/s; k_z drag at the hubs gives
    // -4 w k_z (L^2 / 2) = -6.2908e-3 N m.
    {"rotor drag damps rolling", hummingbird, 0.0, true, Vector3d::Zero(), Vector3d(1, 0, 0),
     Vector3d(0, 0, 4.903325), Vector3d(-6.2908e-3, 0, 0)},
    // Yawing at 1 rad/s: in-plane rotor drag at the hubs -4 w k_d L^2 = -6.45346e-3 N m, and the
    // reaction torques of the two pairs -8 k_Q w = -5.10407e-4 N m; the thrust rises by
    // 4 kT 1^2 = 2.228e-5 N (each rotor's speed against the air is w +- 1).
    {"the rotors damp yawing", hummingbird, 0.0, true, Vector3d::Zero(), Vector3d(0, 0, 1),
     Vector3d(0, 0, 4.903325 + 2.228e-5), Vector3d(0, 0, -6.96387e-3)},
    // Iris moving along x at 3 m/s: rolling moment -4 w 1e-6 3 = -9.63295e-3 N m about x; rotor
    // drag 4 w 1.75e-4 3 = 1.685766 N.
    {"the Iris's rolling moment", iris, 0.0, true, Vector3d(3, 0, 0), Vector3d::Zero(),
     Vector3d(-1.685766, 0, 1.535 * kStandardGravity), Vector3d(-9.63295e-3, 0, 0)},
    // SIH turning with its rotors stopped: -0.025 w; moving: -1.0 v. The stopped rotors, carried
    // round by the yawing, meet the air too: -4 k_Q r^2 = -4 1e-7 2^2 = -1.6e-6 N m.
    {"the SIH's turning and body drag", sih, 0.0, false, Vector3d(1, -2, 0.5), Vector3d(0.5, -1, 2),
     Vector3d(-1, 2, -0.5), Vector3d(-0.0125, 0.025, -0.0500016)},
};

class Loads : public testing::TestWithParam<LoadCase> {};

TEST_P(Loads, MatchTheHandCalculation) {
  const LoadCase &c = GetParam();
  const Airframe a = c.airframe();
  // Its feet clear of the ground, 0.2 m up, in the air of the case's altitude.
  Environment env;
  env.ground_altitude_m = c.ground_altitude_m - 0.2;
  Quadrotor quad(a, env);
  RigidBodyState s;
  s.position_m.z() = 0.2;
  s.velocity_mps = c.velocity_mps;
  s.body_rate_rad_s = c.body_rate_rad_s;
  quad.reset(s);
  if (c.hovering) {
    const double w = std::sqrt(a.mass_kg * kStandardGravity / (4.0 * a.motor.thrust_coefficient));
    const double f = w / a.motor.max_speed_rad_s;
    const double pulse = a.motor.pulse_min_us + f * (a.motor.pulse_max_us - a.motor.pulse_min_us);
    quad.settle_motors({pulse, pulse, pulse, pulse});
  }
  const Vector3d force = quad.specific_force_mps2() * a.mass_kg;
  EXPECT_NEAR((force - c.force_n).norm(), 0.0, 2e-5 * std::max(1.0, c.force_n.norm()))
      << "force " << force.transpose() << ", by hand " << c.force_n.transpose();
  EXPECT_NEAR((quad.torque_nm() - c.torque_nm).norm(), 0.0, 1e-7)
      << "torque " << quad.torque_nm().transpose() << ", by hand " << c.torque_nm.transpose();
}

INSTANTIATE_TEST_SUITE_P(Cases, Loads, testing::ValuesIn(kLoads),
                         [](const testing::TestParamInfo<LoadCase> &i) {
                           std::string n;
                           for (const char *c = i.param.what; *c; ++c)
                             n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return n;
                         });

}  // namespace
}  // namespace sim::world
