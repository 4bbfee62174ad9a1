// The world with the vehicle in it: sim::World on the rigid-body quadrotor (sim::world::Quadrotor).
// Each step advances the physics by dt under the motor commands the ESC models last handed in;
// state() reports what the on-board sensors sample: pose, velocity, body rate, specific force in
// body axes, the standard atmosphere at the vehicle's height (its pressure as the barometer's port
// feels it, with its share of the dynamic pressure of the air crossing the vehicle: Airframe::
// static_port_coefficient) and the Earth field in the world frame.
//
// Frames are the world interface's (body forward-left-up, world north-west-up), which are the
// physics' own: the physics' earth frame is x north, y west, z up, and its body frame is the IMU's
// axes with z up. Nothing is converted.
//
// The ESC mapping (end points, no pulses, arming) lives in one place, the ESC models
// (sim/devices/esc.h): they read the pulse widths and hand in MotorCommands, one fraction 0..1 of
// full rotor speed per motor, which drive the rotors directly (Quadrotor::step_commanded). The
// airframe's own pulse end points serve only the physics' pulse entry, which this world never uses.
//
//   sim::FlightWorld world;                       // Hummingbird on the ground at the origin
//   world.set_motor_commands({{0.31, 0.31, 0.31, 0.31}});
//   world.step(1'000'000, 1'000'000);             // one millisecond
//   world.state().pose.position_m.z();
#pragma once

#include <array>
#include <cstdint>

#include "sim/world/quadrotor.h"
#include "sim/world/thermal.h"
#include "sim/world/wind.h"
#include "sim/world/world.h"

namespace sim {

struct FlightWorldConfig {
  world::Airframe airframe;
  world::Environment environment;
  // The air's motion (steady, gusts, turbulence); its steady part replaces environment.wind_mps.
  world::WindParams wind;
  std::uint64_t seed = 1;  // of the turbulence
  // Where the vehicle starts (on the ground at the origin, level, facing north, by default). At or
  // below z = 0 it stands on the ground.
  world::RigidBodyState initial;
  // Rotor speeds at the start: these commands with the rotors already at speed (for a start in
  // flight); all zero for rotors at rest.
  std::array<double, 4> initial_commands{0, 0, 0, 0};
};

class FlightWorld final : public World {
 public:
  explicit FlightWorld(FlightWorldConfig config = {});

  void step(std::uint64_t now_ns, std::uint64_t dt_ns) override;
  const WorldState &state() const override { return state_; }
  void set_motor_commands(const MotorCommands &commands) override { commands_ = commands; }
  // The IMU die follows the heater through the thermal law (sim/world/thermal.h) in the air the
  // vehicle is in, starting at that air's temperature at power-on (a cold start).
  void set_heater_duty(double duty) override { heater_duty_ = duty; }
  void reset() override;

  const world::Quadrotor &vehicle() const { return quad_; }
  const world::Wind &wind() const { return wind_; }
  const MotorCommands &motor_commands() const { return commands_; }
  double heater_duty() const { return heater_duty_; }
  ImuThermal &thermal() { return thermal_; }
  const FlightWorldConfig &config() const { return config_; }

  // The commands at which the four rotors together carry the vehicle's weight at that height
  // above the ground, in that environment's air.
  static double hover_command(const world::Airframe &airframe,
                              const world::Environment &environment = {}, double height_m = 0.0);

 private:
  void publish(std::uint64_t now_ns);

  FlightWorldConfig config_;
  world::Quadrotor quad_;
  world::Wind wind_;
  MotorCommands commands_;
  double heater_duty_ = 0;
  ImuThermal thermal_;
  WorldState state_;
};

}  // namespace sim
