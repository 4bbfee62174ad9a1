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

double speed_for_command(const MotorParams &params, double command) {
  const double a = command > 0.0 ? std::min(command, 1.0) : 0.0;  // NaN lands on stopped
  const double e = params.thrust_expo;
  if (e == 1.0) return a * params.max_speed_rad_s;  // exact, without a square root's rounding
  return params.max_speed_rad_s * std::sqrt((1.0 - e) * a + e * a * a);
}

double command_for_thrust(const MotorParams &params, double thrust_n, double density_ratio) {
  if (!(thrust_n > 0.0)) return 0.0;
  const double f = std::min(thrust_n / (params.max_thrust_n() * density_ratio), 1.0);
  const double e = params.thrust_expo;
  if (e == 1.0) return std::sqrt(f);
  if (e == 0.0) return f;
  // The root in 0..1 of e a^2 + (1 - e) a - f = 0.
  return (std::sqrt((1.0 - e) * (1.0 - e) + 4.0 * e * f) - (1.0 - e)) / (2.0 * e);
}

double pulse_for_thrust(const MotorParams &params, double thrust_n, double density_ratio) {
  return params.pulse_min_us + command_for_thrust(params, thrust_n, density_ratio) *
                                   (params.pulse_max_us - params.pulse_min_us);
}

Motor::Motor(const MotorParams &params) : params_(params) {}

void Motor::command(double pulse_us) {
  target_ = speed_for_command(params_, esc_command(params_, pulse_us));
}

void Motor::command_fraction(double fraction) {
  target_ = speed_for_command(params_, fraction);
}

double Motor::speed_after(double dt_s) const {
  // The exponential approach never crosses its target within a step, so the direction at the
  // step's start picks the time constant for all of it.
  const bool down = target_ < speed_ && params_.time_constant_down_s > 0.0;
  const double tau = down ? params_.time_constant_down_s : params_.time_constant_s;
  if (!(tau > 0.0)) return target_;
  return target_ + (speed_ - target_) * std::exp(-dt_s / tau);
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
