/*
 * Turns a parsed scenario into the configuration a flight world is built from. A copy of a
 * published airframe takes the scenario's overrides and must then pass the plausibility check as a
 * whole; wind, seed, ground and start are filled in around it. The hover command comes last
 * because it is worked out from the finished airframe and environment.
 */
#include "sim/run/scenario_world.h"

#include <fmt/core.h>

#include <cmath>

namespace sim::run {

namespace {

Vec3 vec(const std::array<double, 3> &v) {
  return Vec3(v[0], v[1], v[2]);
}

world::Airframe airframe_of(const Scenario &sc) {
  const AirframeOverrides &a = sc.airframe;
  const std::string where = fmt::format("{}:{}: airframe: ", sc.source, a.line);
  const world::Airframe *base = world::find_airframe(a.name.value_or("hummingbird"));
  if (!base) {
    std::string names;
    for (const world::Airframe &f : world::airframes())
      names += (names.empty() ? "" : ", ") + f.name;
    // a.name holds a value here: the fallback, hummingbird, is in the list, so the lookup fails
    // only for a name the scenario gave.
    throw ScenarioError(
        fmt::format("{}'name' = \"{}\" is not an airframe ({})", where, *a.name, names));
  }
  world::Airframe f = *base;
  if (a.mass_kg) f.mass_kg = *a.mass_kg;
  if (a.arm_length_m) f.arm_length_m = *a.arm_length_m;
  if (a.inertia_kg_m2) f.inertia_kg_m2 = vec(*a.inertia_kg_m2).asDiagonal();
  if (a.thrust_coefficient) f.motor.thrust_coefficient = *a.thrust_coefficient;
  if (a.torque_coefficient) f.motor.torque_coefficient = *a.torque_coefficient;
  if (a.motor_time_constant_s) {
    // One time constant given: it holds both ways.
    f.motor.time_constant_s = *a.motor_time_constant_s;
    // 0 means the same lag as spinning up. Left alone, an iris given 0.05 s would still slow down
    // with its own 0.025 s.
    f.motor.time_constant_down_s = 0.0;
  }
  if (a.max_rotor_speed_rad_s) f.motor.max_speed_rad_s = *a.max_rotor_speed_rad_s;
  if (a.thrust_expo) f.motor.thrust_expo = *a.thrust_expo;
  if (a.body_drag) f.quadratic_drag_n_per_mps2 = vec(*a.body_drag);
  if (a.rotor_drag) f.rotor_drag_coefficient = *a.rotor_drag;
  if (a.rotor_vertical_drag) f.rotor_vertical_drag_coefficient = *a.rotor_vertical_drag;
  if (a.gear_half_span_m || a.gear_depth_m) {
    // The published gear is square too: the one given replaces its figure, the other stays.
    const Eigen::Vector3d &foot = f.gear.feet_m.front();
    const world::Gear given = world::square_gear(a.gear_half_span_m.value_or(std::abs(foot.x())),
                                                 a.gear_depth_m.value_or(-foot.z()));
    // Only the feet are taken, so friction, restitution and frequency stay the airframe's. A
    // hummingbird given just a depth of 0.2 m keeps its 0.06 m half span, read from a first foot
    // at x = -0.06.
    f.gear.feet_m = given.feet_m;
  }
  if (a.gear_friction) f.gear.friction = *a.gear_friction;
  if (a.gear_restitution) f.gear.restitution = *a.gear_restitution;
  if (a.static_port_coefficient) f.static_port_coefficient = *a.static_port_coefficient;
  // The physics' own end points follow the ESCs', so that both ways of commanding agree.
  if (a.esc_min_us) f.motor.pulse_min_us = *a.esc_min_us;
  if (a.esc_max_us) f.motor.pulse_max_us = *a.esc_max_us;
  // Judged after all the overrides, since figures work together: a hummingbird at 4 kg lifts 50.1
  // N against 39.2 N of weight, a ratio of 1.28 where more than 1.5 is needed.
  const std::vector<std::string> why = world::implausibilities(f);
  if (!why.empty()) {
    std::string all;
    for (const std::string &w : why)
      all += (all.empty() ? "" : "; ") + w;
    throw ScenarioError(fmt::format("{}no real vehicle has these figures: {}", where, all));
  }
  return f;
}

}  // namespace

FlightWorldConfig world_config(const Scenario &sc) {
  FlightWorldConfig c;
  c.airframe = airframe_of(sc);
  const AirframeOverrides &a = sc.airframe;
  if (a.wind_mps) c.wind.steady_mps = vec(*a.wind_mps);
  // The scenario's own steady wind replaces the airframe overrides' when both are set.
  if (sc.wind.steady_mps) c.wind.steady_mps = vec(*sc.wind.steady_mps);
  // Must follow both assignments above; turbulence and gusts go to c.wind alone.
  c.environment.wind_mps = c.wind.steady_mps;
  c.wind.intensity_mps = sc.wind.turbulence_mps;
  c.wind.length_scale_m = sc.wind.length_scale_m;
  for (const GustEvent &g : sc.wind.gusts)
    c.wind.gusts.push_back({g.at_s, g.duration_s, vec(g.velocity_mps)});
  c.seed = sc.seed;
  if (a.ground_altitude_m) c.environment.ground_altitude_m = *a.ground_altitude_m;
  if (a.ground_temperature_c) c.environment.ground_temperature_k = *a.ground_temperature_c + 273.15;
  c.initial.position_m = vec(sc.initial_position_m);
  c.initial.attitude = Quat(Eigen::AngleAxisd(sc.initial_yaw_deg * M_PI / 180.0, Vec3::UnitZ()));
  // A start in the air begins hovering.
  if (sc.initial_position_m[2] > 0.0)
    c.initial_commands.fill(
        FlightWorld::hover_command(c.airframe, c.environment, sc.initial_position_m[2]));
  return c;
}

}  // namespace sim::run
