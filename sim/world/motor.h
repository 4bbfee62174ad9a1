// One ESC, motor and rotor: pulse width in, rotor speed with a first-order lag, thrust and
// reaction torque out.
#pragma once

#include "sim/world/airframe.h"

namespace sim::world {

// ESC command, 0..1 of full speed, from a pulse width in microseconds. No pulses (0) and pulses
// at or below the low end point stop the motor; above the high end point it runs at full speed.
// Anything that is not a number is treated as no pulses.
double esc_command(const MotorParams &params, double pulse_us);

// The rotor speed an ESC command (0..1 of full) settles at, through the thrust curve.
double speed_for_command(const MotorParams &params, double command);
// The ESC command (0..1) at which one rotor settles at the given thrust in air of the given
// density ratio (against the reference density); 1 when the thrust is beyond full speed, 0 when it
// is zero or less.
double command_for_thrust(const MotorParams &params, double thrust_n, double density_ratio = 1.0);
// The same as a pulse width between the end points.
double pulse_for_thrust(const MotorParams &params, double thrust_n, double density_ratio = 1.0);

class Motor {
 public:
  explicit Motor(const MotorParams &params = {});

  // New pulse width from the ESC input; the rotor heads for its speed from now on.
  void command(double pulse_us);
  // New ESC command as a fraction of full speed (0 stopped .. 1 full), for an ESC modelled outside
  // the physics that has already applied its end points. Out-of-range and NaN values clamp.
  void command_fraction(double fraction);
  // Rotor speed dt_s from now under the present command. The lag is integrated exactly for a
  // command held constant, so any step is stable.
  double speed_after(double dt_s) const;
  void advance(double dt_s);
  // Puts the rotor at its commanded speed at once (a vehicle that starts already flying).
  void settle() { speed_ = target_; }

  double target_speed_rad_s() const { return target_; }
  double speed_rad_s() const { return speed_; }
  // Thrust and reaction torque at the reference density.
  double thrust_n() const { return thrust_at(speed_); }
  double torque_nm() const { return torque_at(speed_); }
  double thrust_at(double speed_rad_s) const;
  double torque_at(double speed_rad_s) const;
  const MotorParams &params() const { return params_; }

 private:
  MotorParams params_;
  double target_ = 0.0;
  double speed_ = 0.0;
};

}  // namespace sim::world
