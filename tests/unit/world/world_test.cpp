// The world's state record and its static stand-in: a level vehicle at rest feels one g upward,
// body-axis quantities follow the attitude, and reset undoes what tests and commands changed.
#include "sim/world/world.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

constexpr double kTol = 1e-12;

sim::Quat yawed_left_deg(double deg) {
  return sim::Quat(Eigen::AngleAxisd(deg * std::numbers::pi / 180.0, sim::Vec3::UnitZ()));
}

TEST(StaticWorld, AVehicleAtRestAndLevelFeelsOneGUpwardInStandardAir) {
  sim::StaticWorld w;
  const sim::WorldState &s = w.state();
  EXPECT_NEAR(s.specific_force_body.m_s2.z(), 9.80665, kTol);
  EXPECT_NEAR(s.specific_force_body.m_s2.head<2>().norm(), 0.0, kTol);
  EXPECT_EQ(s.body_rate.rad_s, sim::Vec3::Zero());
  EXPECT_DOUBLE_EQ(s.environment.pressure.pa, 101325.0);
  EXPECT_NEAR(s.environment.air_temperature.celsius(), 15.0, kTol);
  // Facing north, the field's horizontal part lies along the nose and its vertical part points
  // down.
  sim::Vec3 b = s.field_body().tesla;
  EXPECT_GT(b.x(), 0);
  EXPECT_NEAR(b.y(), 0.0, kTol);
  EXPECT_LT(b.z(), 0);
}

TEST(StaticWorld, AVehicleYawedLeftSeesNorthOnItsRight) {
  sim::StaticWorld w;
  w.truth().pose.attitude = yawed_left_deg(90);  // nose to the west
  sim::Vec3 b = w.state().field_body().tesla;
  sim::Vec3 n = w.state().environment.field_world.tesla;
  EXPECT_NEAR(b.x(), 0.0, 1e-18);
  EXPECT_NEAR(b.y(), -n.x(), 1e-18);  // north is to the right: -y in body axes
  EXPECT_NEAR(b.z(), n.z(), 1e-18);
}

TEST(StaticWorld, StepsStampTheTimeAndResetUndoesTruthAndCommands) {
  sim::StaticWorld w;
  w.set_motor_commands({{0.1, 0.2, 0.3, 0.4}});
  w.set_heater_duty(0.5);
  w.thermal().hold(sim::Temperature::from_celsius(45.0));
  w.step(1'000'000, 1'000'000);
  w.step(2'000'000, 1'000'000);
  EXPECT_EQ(w.state().time_ns, 2'000'000u);
  EXPECT_EQ(w.steps(), 2u);
  EXPECT_DOUBLE_EQ(w.motor_commands().throttle[3], 0.4);
  EXPECT_DOUBLE_EQ(w.state().imu_temperature.kelvin, 318.15);
  // Commands do not move a static world.
  EXPECT_NEAR(w.state().specific_force_body.m_s2.z(), 9.80665, kTol);
  w.reset();
  EXPECT_EQ(w.steps(), 0u);
  EXPECT_DOUBLE_EQ(w.motor_commands().throttle[3], 0.0);
  EXPECT_DOUBLE_EQ(w.heater_duty(), 0.0);
  EXPECT_NEAR(w.state().imu_temperature.celsius(), 15.0, kTol);
}

}  // namespace
