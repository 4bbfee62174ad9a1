/*
 * Maps a pulse width or a fraction to a target rotor speed, lets the actual speed close on it
 * exponentially, and takes thrust and torque from the square of speed. Commands move only the
 * target; the speed changes in advance() or settle(), so the command has to come first.
 */
#include "sim/world/motor.h"

#include <algorithm>
#include <cmath>

namespace sim::world {

double esc_command(const MotorParams &params, double pulse_us) {
  // Written so that a NaN pulse lands on "stopped".
  if (!(pulse_us > params.pulse_min_us)) return 0.0;
  const double span = params.pulse_max_us - params.pulse_min_us;
  return std::min((pulse_us - params.pulse_min_us) / span, 1.0);
}

double pulse_for_thrust(const MotorParams &params, double thrust_n) {
  if (!(thrust_n > 0.0)) return params.pulse_min_us;
  const double speed = std::sqrt(thrust_n / params.thrust_coefficient);
  // A quarter of full-speed thrust needs half speed, so the pulse lands midway between the end
  // points.
  const double command = std::min(speed / params.max_speed_rad_s, 1.0);
  return params.pulse_min_us + command * (params.pulse_max_us - params.pulse_min_us);
}

Motor::Motor(const MotorParams &params) : params_(params) {}

void Motor::command(double pulse_us) {
  target_ = esc_command(params_, pulse_us) * params_.max_speed_rad_s;
}

void Motor::command_fraction(double fraction) {
  const double f = fraction > 0.0 ? std::min(fraction, 1.0) : 0.0;  // NaN lands on stopped
  target_ = f * params_.max_speed_rad_s;
}

double Motor::speed_after(double dt_s) const {
  // Without a positive time constant the rotor follows at once, which also avoids dividing by
  // zero.
  if (!(params_.time_constant_s > 0.0)) return target_;
  // After one time constant about 37% of the gap remains. Being const, this lets the integrator
  // sample mid-step speeds before advance() commits the change.
  return target_ + (speed_ - target_) * std::exp(-dt_s / params_.time_constant_s);
}

void Motor::advance(double dt_s) {
  speed_ = speed_after(dt_s);
}

double Motor::thrust_at(double speed_rad_s) const {
  return params_.thrust_coefficient * speed_rad_s * speed_rad_s;
}

double Motor::torque_at(double speed_rad_s) const {
  return params_.torque_coefficient * speed_rad_s * speed_rad_s;
}

}  // namespace sim::world
