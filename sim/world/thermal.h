// The IMU die and its heater as one lumped thermal mass: a first-order lag towards the
// temperature the heater would hold it at, ambient + duty * P * R_th, with time constant
// tau = R_th * C_th.
//
//   dT/dt = (T_ambient + duty * P * R_th - T) / tau
//
// Figures (ImuThermalParams defaults), each a reasoned estimate for a small flight-controller
// board with a resistive heater under its IMU, none a measured one:
//  - heater power P = 1.0 W at full duty: a 25 ohm heater resistor across the 5 V rail
//    (5^2 / 25); boards of this size use heaters of 0.5 to 2 W.
//  - thermal resistance R_th = 30 K/W from the die to the air: a heated island of a few square
//    centimetres of board, insulated by foam, loses about 30 mW per kelvin. Full duty then holds
//    the die 30 K above the air, enough for a 40 degC set point on a 10 degC day.
//  - thermal time constant tau = 30 s: the island and the package weigh about a gram
//    (C_th ~ 1 J/K of FR-4, copper and ceramic), so R_th * C_th ~ 30 s.
// The step is solved exactly for a duty held over the step (an exponential, not Euler), so any
// step length is stable.
//
// For a proportional heater law duty = clamp(k * (T_set - T), 0, 1) the equilibrium is
//   T_eq = (T_ambient + k * T_set * P * R_th) / (1 + k * P * R_th)
// while the duty it implies stays within 0..1 (equilibrium() computes it for any law of that form).
#pragma once

#include <optional>

#include "sim/world/truth.h"

namespace sim {

struct ImuThermalParams {
  double heater_power_w = 1.0;
  double resistance_k_per_w = 30.0;
  double time_constant_s = 30.0;
};

class ImuThermal {
 public:
  using Params = ImuThermalParams;

  explicit ImuThermal(Params p = {}, Temperature start = {kSeaLevelTemperature});

  // Advances by `dt_s` with the heater at `duty` (clamped to 0..1) in air at `ambient`.
  void step(double dt_s, double duty, Temperature ambient);
  Temperature temperature() const { return held_ ? *held_ : die_; }
  void set_temperature(Temperature t) { die_ = t; }  // e.g. a cold start at some other temperature
  // Test-facing: keep the die at `t` whatever the heater does, until release().
  void hold(Temperature t) { held_ = t; }
  void release() { held_.reset(); }
  const Params &params() const { return params_; }

  // Where the die settles with the heater at a fixed duty.
  Temperature settled(double duty, Temperature ambient) const;
  // Where the die settles under duty = clamp(gain_per_k * (set - T), 0, 1).
  Temperature equilibrium(double gain_per_k, Temperature set, Temperature ambient) const;

 private:
  Params params_;
  Temperature die_;
  std::optional<Temperature> held_;
};

}  // namespace sim
