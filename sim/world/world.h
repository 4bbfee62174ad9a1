// The world the board flies in: the vehicle's state and its surroundings, advanced in fixed
// steps on the virtual clock. It knows physics only: no registers, pins or firmware. Something
// outside it (sim::kit::WorldClock, on the board's event queue) calls step() at a fixed period;
// device models read state() when they sample; ESC models hand in the motor commands and the
// heater model its duty. Between steps the state holds (device models see the last step's
// truth).
//
//   sim::StaticWorld world;                              // at rest, level, standard atmosphere
//   world.truth().environment.pressure = {95'000.0};     // tests set truth directly, in SI units
//   const sim::WorldState &s = world.state();            // what a device model reads
//   s.specific_force_body.m_s2.z();                      // +9.80665 at rest
#pragma once

#include <array>
#include <cstdint>

#include "sim/world/thermal.h"
#include "sim/world/truth.h"

namespace sim {

struct Pose {
  Vec3 position_m = Vec3::Zero();    // world frame (NWU)
  Quat attitude = Quat::Identity();  // rotates body vectors into the world frame
};

struct Environment {
  Pressure pressure{kSeaLevelPressure};  // at the barometer's port
  Temperature air_temperature{kSeaLevelTemperature};
  Density air_density{kSeaLevelDensity};
  MagneticField field_world;  // Earth's field in the world frame
};

struct WorldState {
  std::uint64_t time_ns = 0;  // virtual time of the last step
  Pose pose;
  Velocity velocity_world;
  AngularRate body_rate;              // body axes
  SpecificForce specific_force_body;  // body axes
  Environment environment;
  Temperature imu_temperature{kSeaLevelTemperature};  // the IMU chip, warmed by the heater

  // Earth's field as a body-fixed sensor sees it.
  MagneticField field_body() const {
    return {pose.attitude.conjugate() * environment.field_world.tesla};
  }
};

// Motor commands as the ESCs pass them on: one normalised throttle per motor, 0 (stopped) to 1
// (full), index 0..3 for motors 1..4 of the firmware's mixer. Pulse widths, end-points and arming
// are the ESC models' business; the world sees only what the motors are told.
struct MotorCommands {
  std::array<double, 4> throttle{0, 0, 0, 0};
};

class World {
 public:
  virtual ~World() = default;
  // Advances the truth by `dt_ns` to virtual time `now_ns`.
  virtual void step(std::uint64_t now_ns, std::uint64_t dt_ns) = 0;
  virtual const WorldState &state() const = 0;
  virtual void set_motor_commands(const MotorCommands &commands) = 0;
  virtual void set_heater_duty(double duty) = 0;  // 0..1
  virtual void reset() = 0;                       // back to the initial state (power-on)
};

// A vehicle at rest and level on the ground in the standard sea-level atmosphere, with a
// mid-latitude Earth field (20 uT north, 44 uT down). It takes commands and ignores them; tests
// change its truth through truth(). For device models until the physics arrives. The IMU die is
// the one thing that moves: the heater duty warms it through an ImuThermal in the ambient air,
// from the air temperature at power-on (a cold start); hold it with thermal().hold(...), as
// truth().imu_temperature is overwritten at every step.
class StaticWorld final : public World {
 public:
  StaticWorld();
  void step(std::uint64_t now_ns, std::uint64_t dt_ns) override;
  const WorldState &state() const override { return state_; }
  void set_motor_commands(const MotorCommands &commands) override { commands_ = commands; }
  void set_heater_duty(double duty) override { heater_duty_ = duty; }
  void reset() override;

  WorldState &truth() { return state_; }  // test-facing: set any quantity
  ImuThermal &thermal() { return thermal_; }
  const MotorCommands &motor_commands() const { return commands_; }
  double heater_duty() const { return heater_duty_; }
  std::uint64_t steps() const { return steps_; }

  static WorldState at_rest_level();

 private:
  WorldState state_;
  ImuThermal thermal_;
  MotorCommands commands_;
  double heater_duty_ = 0;
  std::uint64_t steps_ = 0;
};

}  // namespace sim
