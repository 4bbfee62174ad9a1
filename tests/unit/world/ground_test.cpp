// The vehicle meeting the ground on its feet and hubs: touchdowns with tilt and sideways speed
// that slide, tip, bounce a little and stop without gaining energy or sinking through; a vehicle
// at rest that stays where it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "sim/world/quadrotor.h"

namespace sim::world {
namespace {

using Eigen::Vector3d;
using Pulses = std::array<double, 4>;

constexpr double kDt = 0.001;
constexpr Pulses kNoPulses = {0.0, 0.0, 0.0, 0.0};

Pulses all(double pulse_us) {
  return {pulse_us, pulse_us, pulse_us, pulse_us};
}

// Kinetic, potential (above the ground) and contact-spring energy: what contact can only lose.
double energy_j(const Quadrotor &q) {
  const RigidBodyState &s = q.state();
  const Airframe &a = q.airframe();
  return 0.5 * a.mass_kg * s.velocity_mps.squaredNorm() +
         a.mass_kg * q.environment().gravity_mps2 * (s.position_m.z() - q.ground_height_m()) +
         0.5 * s.body_rate_rad_s.dot(a.inertia_kg_m2 * s.body_rate_rad_s) + q.contact_energy_j();
}

double tilt_deg(const Quadrotor &q) {
  const Vector3d up = q.state().attitude * Vector3d::UnitZ();
  return std::acos(std::clamp(up.z(), -1.0, 1.0)) * 180.0 / M_PI;
}

struct Touchdown {
  std::string name;
  double roll_deg;        // about body x, before the touch
  double pitch_deg;       // about body y
  double height_m;        // of the lowest point above the ground at the start
  Vector3d velocity_mps;  // earth frame, at the start
  double friction;
  double restitution;
  enum Ending { kUpright, kTippedOver } ending;
  double slide_min_m, slide_max_m;  // how far the centre of mass ends from the first touch, xy
};

void PrintTo(const Touchdown &c, std::ostream *os) {
  *os << c.name;
}

class TouchdownOnTheGear : public testing::TestWithParam<Touchdown> {};

// Rotors stopped, still air: from the first touch on only the ground and the body's drag act, so
// the energy can only fall. No point sinks deeper than if one spring took all of it. The attitude
// turns as the body's rate carries it, never in a jump; the vehicle ends at rest and stays there.
TEST_P(TouchdownOnTheGear, EndsAtRestWithoutGainingEnergyOrSinkingThrough) {
  const Touchdown c = GetParam();
  Airframe frame;
  frame.gear.friction = c.friction;
  frame.gear.restitution = c.restitution;
  Quadrotor quad(frame);
  RigidBodyState s;
  s.attitude = Eigen::AngleAxisd(c.pitch_deg * M_PI / 180.0, Vector3d::UnitY()) *
               Eigen::AngleAxisd(c.roll_deg * M_PI / 180.0, Vector3d::UnitX());
  s.velocity_mps = c.velocity_mps;
  s.position_m.z() = 1.0;
  quad.reset(s);
  s.position_m.z() += c.height_m - (quad.lowest_point_m() - quad.ground_height_m());
  quad.reset(s);
  ASSERT_FALSE(quad.on_ground());

  const double stiffness = frame.mass_kg * std::pow(2.0 * M_PI * frame.gear.frequency_hz, 2) /
                           static_cast<double>(frame.gear.feet_m.size());
  const double e0 = energy_j(quad);
  const double deepest_possible = std::sqrt(2.0 * e0 / stiffness);
  double previous = e0, worst_rise = 0.0, deepest = 0.0, largest_turn = 0.0;
  double impact_speed = 0.0, rebound_speed = 0.0;
  bool touched = false, left = false;
  Vector3d touch_at = Vector3d::Zero();
  for (int i = 0; i < 6000; ++i) {
    const Eigen::Quaterniond before = quad.state().attitude;
    const double vz = quad.state().velocity_mps.z();
    quad.step(kDt, kNoPulses);
    if (quad.on_ground() && !touched) {
      touched = true;
      touch_at = quad.state().position_m;
      impact_speed = -vz;
    }
    // The first bounce: the speed it leaves the ground with (later, a vehicle tipping over its
    // feet raises its centre of mass without bouncing).
    if (touched && !left && !quad.on_ground()) {
      left = true;
      rebound_speed = quad.state().velocity_mps.z();
    }
    const double e = energy_j(quad);
    if (touched) worst_rise = std::max(worst_rise, e - previous);
    previous = e;
    deepest = std::max(deepest, quad.ground_height_m() - quad.lowest_point_m());
    largest_turn = std::max(largest_turn, quad.state().attitude.angularDistance(before));
  }
  ASSERT_TRUE(touched);
  const RigidBodyState end = quad.state();
  const double slide = (end.position_m - touch_at).head<2>().norm();
  std::printf(
      "[ measured ] %s: tilt %.1f deg at rest, slid %.3f m, deepest %.2f mm (bound %.1f), energy "
      "%.3f -> %.3g J, worst rise per step %.2e J, rebound %.3f of %.3f m/s, largest turn per "
      "step %.4f rad\n",
      c.name.c_str(), tilt_deg(quad), slide, deepest * 1e3, deepest_possible * 1e3, e0,
      energy_j(quad), worst_rise, rebound_speed, impact_speed, largest_turn);

  EXPECT_LE(worst_rise, 1e-9) << "contact gave energy";
  EXPECT_LT(deepest, deepest_possible) << "a point went deeper than all the energy can press it";
  // Level and straight down, on all four feet at once, the ground gives back the restitution's
  // share of the speed it meets (gravity takes a little during the 15 ms on the ground). Any other
  // touch turns the body, and the centre of mass's own rebound is no longer the points'.
  if (c.roll_deg == 0.0 && c.pitch_deg == 0.0 && c.velocity_mps.head<2>().isZero()) {
    EXPECT_LE(rebound_speed, c.restitution * impact_speed);
    EXPECT_GT(rebound_speed, 0.9 * c.restitution * impact_speed);
  }
  // A 20 deg tilt levelled in one step would be 0.35 rad; the body turns as its rate carries it.
  EXPECT_LT(largest_turn, 0.05);
  EXPECT_LT(end.velocity_mps.norm(), 1e-6);
  EXPECT_LT(end.body_rate_rad_s.norm(), 1e-6);
  EXPECT_TRUE(quad.on_ground());
  if (c.ending == Touchdown::kUpright)
    EXPECT_LT(tilt_deg(quad), 1.0);
  else
    EXPECT_GT(tilt_deg(quad), 40.0);
  EXPECT_GE(slide, c.slide_min_m);
  EXPECT_LE(slide, c.slide_max_m);

  // And at rest it stays, to the nanometre.
  for (int i = 0; i < 2000; ++i)
    quad.step(kDt, kNoPulses);
  EXPECT_LT((quad.state().position_m - end.position_m).norm(), 1e-9);
  EXPECT_LT(quad.state().attitude.angularDistance(end.attitude), 1e-9);
}

// Hummingbird gear: feet 0.06 m either side and 0.065 m below the centre of mass, so a slide on
// its feet tips it over them once mu h > 0.06 m, mu > 0.92; below, it slides about v^2 / (2 mu g)
// on what the touch leaves of its speed (the touch's vertical impulse, (1 + e) m v_z, takes mu
// times that off it). The sideways cases come down gently: a hard vertical hit under way makes the
// friction's moment, mu times the impact's hundreds of newtons, large enough to roll it over.
INSTANTIATE_TEST_SUITE_P(
    Cases, TouchdownOnTheGear,
    testing::Values(Touchdown{"LevelStraightDown", 0, 0, 0.2, Vector3d(0, 0, -2), 0.5, 0.2,
                              Touchdown::kUpright, 0.0, 1e-6},
                    Touchdown{"TiltedTwentyDegreesStraightDown", 20, 0, 0.2, Vector3d(0, 0, -2),
                              0.5, 0.2, Touchdown::kUpright, 0.0, 0.05},
                    // Touching at 0.54 m/s: 3 m/s less 0.2 leaves 1.33 m on mu 0.3.
                    Touchdown{"LevelSlidingNorth", 0, 0, 0.02, Vector3d(3, 0, -0.5), 0.3, 0.2,
                              Touchdown::kUpright, 1.1, 1.5},
                    // 2 m/s less 0.2: 0.55 m, less what the tilted touch takes.
                    Touchdown{"TiltedTwentyDegreesAcrossItsSlide", 20, 0, 0.02,
                              Vector3d(2, 0, -0.5), 0.3, 0.2, Touchdown::kUpright, 0.3, 0.6},
                    Touchdown{"GrippyGroundTipsItOver", 0, 0, 0.02, Vector3d(3, 0, -0.5), 1.2, 0.2,
                              Touchdown::kTippedOver, 0.0, 1.0},
                    Touchdown{"SpringyGearBouncesHigher", 0, 0, 0.2, Vector3d(0, 0, -3), 0.5, 0.6,
                              Touchdown::kUpright, 0.0, 1e-6},
                    Touchdown{"SpringyGearTiltedFiveDegrees", 5, -5, 0.05, Vector3d(0, 0, -1), 0.5,
                              0.6, Touchdown::kUpright, 0.0, 0.05}),
    [](const testing::TestParamInfo<Touchdown> &i) { return i.param.name; });

// Pulses a vehicle on the ground sees before take-off, in a wind that drags it: none, idle, unequal
// ones below hover that twist and tip it on its springs. Each phase moves it by the gear's give
// (less than a millimetre) and then not at all: no creep, no jitter. (Nearer hover the feet bear
// too little for friction to hold against the rotors' drag in this wind, and it slides off
// downwind, as it should.)
TEST(Resting, StaysWhereItStandsToTheNanometreUnderAnyThrustBelowItsWeight) {
  Environment windy;
  windy.wind_mps = Vector3d(3.0, -1.0, 0.0);
  Quadrotor quad(Airframe{}, windy);
  RigidBodyState s;
  s.position_m = Vector3d(1.0, 4.0, 0.0);
  s.attitude = Eigen::AngleAxisd(0.7, Vector3d::UnitZ());
  quad.reset(s);
  const RigidBodyState start = quad.state();
  const double hover = hover_pulse_us(quad.airframe());
  for (const Pulses &p : {kNoPulses, all(1100.0), all(hover - 60.0),
                          Pulses{hover - 70.0, hover - 50.0, hover - 80.0, hover - 60.0}}) {
    for (int i = 0; i < 1000; ++i)
      quad.step(kDt, p);
    const RigidBodyState settled = quad.state();
    for (int i = 0; i < 3000; ++i) {
      quad.step(kDt, p);
      ASSERT_TRUE(quad.on_ground()) << p[0] << " us";
    }
    const RigidBodyState &now = quad.state();
    EXPECT_LT((now.position_m - settled.position_m).norm(), 1e-9) << p[0] << " us";
    EXPECT_LT(now.attitude.angularDistance(settled.attitude), 1e-9) << p[0] << " us";
    EXPECT_LT(now.velocity_mps.norm(), 1e-9);
    EXPECT_LT((now.position_m - start.position_m).norm(), 1e-3) << p[0] << " us";
    EXPECT_LT(now.attitude.angularDistance(start.attitude), 0.01) << p[0] << " us";
    // Held still, the accelerometer reads the ground's push: one g, up the true vertical.
    const Vector3d up_in_body = now.attitude.conjugate() * Vector3d::UnitZ();
    EXPECT_LT((quad.specific_force_mps2() - kStandardGravity * up_in_body).norm(), 1e-9);
  }
  // Standing level and unloaded it rests at z = 0 with one g on body z exactly as it started.
  EXPECT_EQ(start.position_m.z(), 0.0);
}

TEST(Resting, LiftsOffOnceThrustExceedsTheWeightAndLandsAgain) {
  Quadrotor quad;
  quad.reset(RigidBodyState{});
  const double hover = hover_pulse_us(quad.airframe());
  for (int i = 0; i < 1000; ++i)
    quad.step(kDt, all(hover + 20.0));
  EXPECT_FALSE(quad.on_ground());
  EXPECT_GT(quad.height_m(), 0.05);
  for (int i = 0; i < 5000; ++i)
    quad.step(kDt, all(hover - 30.0));
  EXPECT_TRUE(quad.on_ground());
  EXPECT_LT(quad.state().velocity_mps.norm(), 1e-6);
  EXPECT_LT(tilt_deg(quad), 0.1);
  EXPECT_GT(quad.lowest_point_m(), quad.ground_height_m() - 1e-3);
}

}  // namespace
}  // namespace sim::world
