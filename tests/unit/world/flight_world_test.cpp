// The physics behind the world interface: what device models read (state()) and what the ESCs
// hand in (set_motor_commands) agree with the vehicle's physics, in the interface's frames.
#include "sim/world/flight_world.h"

#include <gtest/gtest.h>

#include "sim/world/atmosphere.h"

namespace {

constexpr std::uint64_t kStepNs = 1'000'000;

sim::FlightWorldConfig hovering_at(double height_m) {
  sim::FlightWorldConfig c;
  c.initial.position_m = sim::Vec3(0, 0, height_m);
  c.initial_commands.fill(sim::FlightWorld::hover_command(c.airframe, c.environment, height_m));
  return c;
}

void fly(sim::FlightWorld &w, double seconds) {
  const auto steps = static_cast<std::uint64_t>(seconds * 1e9) / kStepNs;
  for (std::uint64_t k = 0; k < steps; ++k)
    w.step(w.state().time_ns + kStepNs, kStepNs);
}

sim::MotorCommands all(double c) {
  sim::MotorCommands m;
  m.throttle.fill(c);
  return m;
}

TEST(FlightWorld, HoverCommandsBalanceTheWeightThroughTheInterface) {
  sim::FlightWorld w(hovering_at(2.0));
  w.set_motor_commands(w.motor_commands());
  fly(w, 5.0);
  const sim::WorldState &s = w.state();
  EXPECT_NEAR(s.pose.position_m.z(), 2.0, 1e-6);
  EXPECT_NEAR(s.velocity_world.m_s.norm(), 0.0, 1e-6);
  // Hovering, the accelerometer feels the rotors holding one g.
  EXPECT_NEAR(s.specific_force_body.m_s2.z(), sim::kStandardGravity, 1e-6);
  EXPECT_EQ(s.time_ns, 5'000'000'000u);
}

TEST(FlightWorld, MoreThanHoverClimbsAndLessSinksToTheGround) {
  const double hover = sim::FlightWorld::hover_command(sim::world::Airframe{});
  sim::FlightWorld w(hovering_at(1.0));
  w.set_motor_commands(all(hover * 1.05));
  fly(w, 1.0);
  EXPECT_GT(w.state().velocity_world.m_s.z(), 0.2);
  w.set_motor_commands(all(0.0));
  fly(w, 3.0);
  // Down on its feet and at rest, where it stood before.
  EXPECT_NEAR(w.state().pose.position_m.z(), 0.0, 1e-9);
  EXPECT_TRUE(w.vehicle().on_ground());
  EXPECT_NEAR(w.state().specific_force_body.m_s2.z(), sim::kStandardGravity, 1e-9);
}

// Each command reaches its own motor: one motor above the others turns the body about the axis
// its position gives (motor i = firmware OUT(i+1); motor 0 at the rear right, (-d, -d)).
TEST(FlightWorld, OneMotorAboveTheOthersTiltsTheBodyAwayFromIt) {
  const double hover = sim::FlightWorld::hover_command(sim::world::Airframe{});
  struct Case {
    int motor;
    double sign_x, sign_y;  // expected signs of the body rate about x and y
  };
  for (const Case &c : {Case{0, -1, +1}, Case{1, -1, -1}, Case{2, +1, -1}, Case{3, +1, +1}}) {
    sim::FlightWorld w(hovering_at(5.0));
    sim::MotorCommands m = all(hover);
    m.throttle[static_cast<std::size_t>(c.motor)] = hover * 1.1;
    w.set_motor_commands(m);
    fly(w, 0.05);
    const sim::Vec3 rate = w.state().body_rate.rad_s;
    EXPECT_GT(rate.x() * c.sign_x, 0.01) << "motor " << c.motor;
    EXPECT_GT(rate.y() * c.sign_y, 0.01) << "motor " << c.motor;
  }
}

TEST(FlightWorld, StateFieldsAgreeWithOneAnotherInFlight) {
  sim::FlightWorldConfig c = hovering_at(30.0);
  c.initial.attitude = sim::Quat(Eigen::AngleAxisd(0.3, sim::Vec3(1, 2, 3).normalized()));
  c.environment.ground_altitude_m = 500.0;
  sim::FlightWorld w(c);
  sim::MotorCommands m = all(c.initial_commands[0]);
  m.throttle[1] *= 1.02;
  w.set_motor_commands(m);
  fly(w, 1.0);
  const sim::WorldState before = w.state();
  w.step(before.time_ns + kStepNs, kStepNs);
  const sim::WorldState &s = w.state();

  // Velocity is the rate of position; specific force is the rate of velocity less gravity.
  const sim::Vec3 mean_v = (s.velocity_world.m_s + before.velocity_world.m_s) / 2;
  EXPECT_LT(((s.pose.position_m - before.pose.position_m) / 1e-3 - mean_v).norm(), 1e-4);
  const sim::Vec3 accel = (s.velocity_world.m_s - before.velocity_world.m_s) / 1e-3;
  const sim::Vec3 f_world = s.pose.attitude * s.specific_force_body.m_s2;
  EXPECT_LT((accel - (f_world - sim::Vec3(0, 0, sim::kStandardGravity))).norm(), 0.05);
  // The air is the standard atmosphere at ground altitude plus height; the barometer's port reads
  // its static pressure with its share of the dynamic pressure of the moving vehicle.
  const auto air = sim::world::standard_atmosphere(500.0 + s.pose.position_m.z());
  ASSERT_GT(s.velocity_world.m_s.norm(), 0.5);
  const double q = 0.5 * air.density_kg_m3 * s.velocity_world.m_s.squaredNorm();
  EXPECT_NEAR(s.environment.pressure.pa, air.pressure_pa + c.airframe.static_port_coefficient * q,
              1e-9 * air.pressure_pa);
  EXPECT_DOUBLE_EQ(s.environment.air_temperature.kelvin, air.temperature_k);
  EXPECT_DOUBLE_EQ(s.environment.air_density.kg_m3, air.density_kg_m3);
  // The field stays in the world frame; a body-fixed sensor sees it rotated.
  EXPECT_EQ(s.environment.field_world.tesla, c.environment.magnetic_field_t);
  EXPECT_LT((s.pose.attitude * s.field_body().tesla - s.environment.field_world.tesla).norm(),
            1e-15);
  EXPECT_EQ(s.body_rate.rad_s, w.vehicle().body_rate_rad_s());
}

// What the barometer's port reads, hovering 10 m up: the static pressure there, less a fifth of
// the dynamic pressure of the air crossing the vehicle (the default coefficient, -0.2), however
// that air comes: wind on a vehicle held still, or a vehicle moving through still air; a vehicle
// carried with the wind feels none.
TEST(FlightWorld, TheBarometersPortFeelsTheAirCrossingTheVehicle) {
  struct Case {
    const char *what;
    sim::Vec3 wind_mps, velocity_mps;
    double relative_speed_mps;
  };
  for (const Case &k : {Case{"still air", {0, 0, 0}, {0, 0, 0}, 0.0},
                        Case{"a 10 m/s wind from the north", {-10, 0, 0}, {0, 0, 0}, 10.0},
                        Case{"moving west at 10 m/s", {0, 0, 0}, {0, 10, 0}, 10.0},
                        Case{"climbing at 3 m/s", {0, 0, 0}, {0, 0, 3}, 3.0},
                        Case{"carried with a 6 m/s wind", {6, 0, 0}, {6, 0, 0}, 0.0}}) {
    sim::FlightWorldConfig c = hovering_at(10.0);
    c.wind.steady_mps = k.wind_mps;
    c.initial.velocity_mps = k.velocity_mps;
    const sim::FlightWorld w(c);
    const auto air = sim::world::standard_atmosphere(10.0);
    const double q = 0.5 * air.density_kg_m3 * k.relative_speed_mps * k.relative_speed_mps;
    EXPECT_NEAR(w.state().environment.pressure.pa, air.pressure_pa - 0.2 * q, 1e-9) << k.what;
  }
}

TEST(FlightWorld, ResetReturnsToTheStartAndForgetsTheCommands) {
  sim::FlightWorld w;
  w.set_motor_commands(all(1.0));
  w.set_heater_duty(0.5);
  fly(w, 1.0);
  ASSERT_GT(w.state().pose.position_m.z(), 1.0);
  w.reset();
  EXPECT_EQ(w.state().pose.position_m, sim::Vec3::Zero());
  EXPECT_EQ(w.state().velocity_world.m_s, sim::Vec3::Zero());
  EXPECT_EQ(w.motor_commands().throttle, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(w.heater_duty(), 0.0);
  fly(w, 1.0);
  EXPECT_NEAR(w.state().pose.position_m.z(), 0.0, 1e-12);
}

}  // namespace
