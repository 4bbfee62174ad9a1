/*
 * Computes the temperature a given duty would settle at and shrinks the die's distance from it
 * exponentially; equilibrium() solves the same balance for a proportional heater law.
 */
#include "sim/world/thermal.h"

#include <algorithm>
#include <cmath>

namespace sim {

ImuThermal::ImuThermal(Params p, Temperature start) : params_(p), die_(start) {}

Temperature ImuThermal::settled(double duty, Temperature ambient) const {
  duty = std::clamp(duty, 0.0, 1.0);
  return {ambient.kelvin + duty * params_.heater_power_w * params_.resistance_k_per_w};
}

void ImuThermal::step(double dt_s, double duty, Temperature ambient) {
  const double target = settled(duty, ambient).kelvin;
  const double a = std::exp(-dt_s / params_.time_constant_s);
  die_.kelvin = target + (die_.kelvin - target) * a;
}

Temperature ImuThermal::equilibrium(double gain_per_k, Temperature set, Temperature ambient) const {
  const double span = params_.heater_power_w * params_.resistance_k_per_w;  // K at full duty
  // Linear region: T = Ta + span * k * (Ts - T).
  const double t = (ambient.kelvin + span * gain_per_k * set.kelvin) / (1.0 + span * gain_per_k);
  // With the default parameters, gain 0.1, set point 313.15 and ambient 283.15, t is 305.65 and
  // the duty 0.75, which heats by 22.5 K and so agrees.
  const double duty = gain_per_k * (set.kelvin - t);
  if (duty >= 1.0) return settled(1.0, ambient);
  if (duty <= 0.0) return ambient;
  return {t};
}

}  // namespace sim
