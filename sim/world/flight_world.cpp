/*
 * Couples the rigid-body quadrotor, the wind and the IMU's thermal model, and copies their results
 * into the one state record that readers see. A step runs wind, physics, temperature and then the
 * copy, so the record changes only on a step or a reset. Motor commands and heater duty are merely
 * stored when set and act from the next step.
 */
#include "sim/world/flight_world.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sim {

FlightWorld::FlightWorld(FlightWorldConfig config)
    : config_(std::move(config)), quad_(config_.airframe, config_.environment) {
  reset();
}

double FlightWorld::hover_command(const world::Airframe &airframe,
                                  const world::Environment &environment, double height_m) {
  // Each rotor carries a quarter of the weight; the result saturates at 1 when the airframe is too
  // heavy to hover in that air.
  return world::command_for_thrust(airframe.motor,
                                   airframe.mass_kg * environment.gravity_mps2 / 4.0,
                                   world::density_ratio(environment, height_m));
}

void FlightWorld::reset() {
  world::Environment env = config_.environment;
  env.wind_mps = config_.wind.steady_mps;
  // Built anew because Quadrotor::reset alone would keep the elapsed time and the rotor speeds.
  quad_ = world::Quadrotor(config_.airframe, env);
  wind_ = world::Wind(config_.wind, config_.seed);
  commands_.throttle = config_.initial_commands;
  heater_duty_ = 0;
  // The physics settles rotors from pulses: the airframe's end points invert the fraction exactly.
  const world::MotorParams &m = config_.airframe.motor;
  std::array<double, 4> pulses{};
  for (std::size_t i = 0; i < pulses.size(); ++i) {
    const double f = commands_.throttle[i];
    // With end points of 1000 and 2000 us, 0.31 becomes 1310 us, which esc_command turns back into
    // 0.31; zero, negative and NaN commands give no pulses.
    pulses[i] =
        f > 0.0 ? m.pulse_min_us + std::min(f, 1.0) * (m.pulse_max_us - m.pulse_min_us) : 0.0;
  }
  quad_.settle_motors(pulses);
  quad_.reset(config_.initial);
  quad_.set_wind(wind_.velocity_mps());
  // Follows the placing of the vehicle, whose height sets the air temperature.
  thermal_ = ImuThermal({}, Temperature{quad_.air().temperature_k});
  publish(0);
}

void FlightWorld::step(std::uint64_t now_ns, std::uint64_t dt_ns) {
  const double dt_s = static_cast<double>(dt_ns) * 1e-9;
  // The wind is held over the step, as the motor commands are.
  quad_.set_wind(wind_.step(dt_s, quad_.state().velocity_mps));
  quad_.step_commanded(dt_s, commands_.throttle);
  thermal_.step(dt_s, heater_duty_, Temperature{quad_.air().temperature_k});
  publish(now_ns);
}

void FlightWorld::publish(std::uint64_t now_ns) {
  const world::RigidBodyState &s = quad_.state();
  state_.time_ns = now_ns;
  state_.pose.position_m = s.position_m;
  state_.pose.attitude = s.attitude;
  state_.velocity_world.m_s = s.velocity_mps;
  state_.body_rate.rad_s = s.body_rate_rad_s;
  state_.specific_force_body.m_s2 = quad_.specific_force_mps2();
  const world::AirState air = quad_.air();
  // Speed is taken against the air, so hovering in wind counts too: 10 m/s at 1.225 kg/m3 gives
  // about 61 Pa.
  const double q = 0.5 * air.density_kg_m3 * (s.velocity_mps - quad_.wind_mps()).squaredNorm();
  state_.environment.pressure.pa = air.pressure_pa + config_.airframe.static_port_coefficient * q;
  state_.environment.air_temperature.kelvin = air.temperature_k;
  state_.environment.air_density.kg_m3 = air.density_kg_m3;
  state_.environment.field_world.tesla = config_.environment.magnetic_field_t;
  state_.imu_temperature = thermal_.temperature();
}

}  // namespace sim
