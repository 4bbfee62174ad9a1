/*
 * Holds the published airframes as plain values and judges whether a set of figures can belong to
 * a real vehicle. Each preset starts from a default-constructed Airframe, so a field it does not
 * set keeps the Hummingbird's figure. The presets are gathered once in a list that lookups by name
 * search. The check collects a sentence for each fault instead of stopping at the first, with the
 * gear judged last by its own helper.
 */
#include "sim/world/airframe.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace sim::world {

Gear square_gear(double half_span_m, double depth_m) {
  Gear g;
  // Feet come out in the order (-,-), (-,+), (+,-), (+,+), so whoever reads the half span from the
  // first one must take the absolute value.
  for (const double x : {-half_span_m, half_span_m})
    for (const double y : {-half_span_m, half_span_m})
      g.feet_m.emplace_back(x, y, -depth_m);
  return g;
}

Airframe hummingbird() {
  return Airframe{};
}

Airframe iris() {
  Airframe a;
  a.name = "iris";
  a.mass_kg = 1.535;
  a.inertia_kg_m2 = Eigen::Vector3d(0.029125, 0.029125, 0.055225).asDiagonal();
  a.arm_length_m = 0.2475;
  a.motor.thrust_coefficient = 5.84e-6;
  a.motor.torque_coefficient = 0.06 * 5.84e-6;  // momentConstant times motorConstant
  a.motor.time_constant_s = 0.0125;
  a.motor.time_constant_down_s = 0.025;
  a.motor.max_speed_rad_s = 1100.0;
  a.motor.thrust_expo = 1.0;  // the plugin's rotor speed follows the command
  a.linear_drag_n_per_mps.setZero();
  a.quadratic_drag_n_per_mps2.setZero();
  a.angular_drag_nm_per_rad_s = 0.0;
  a.rotor_drag_coefficient = 1.75e-4;
  a.rotor_vertical_drag_coefficient = 0.0;  // the plugin's rotor drag lies in the disc only
  a.rolling_moment_coefficient = 1e-6;
  a.gear = square_gear(0.0875, 0.10);
  return a;
}

Airframe sih() {
  Airframe a;
  a.name = "sih";
  a.mass_kg = 1.0;
  a.inertia_kg_m2 = Eigen::Vector3d(0.025, 0.025, 0.030).asDiagonal();
  a.arm_length_m = 0.2 * std::sqrt(2.0);
  a.motor.max_speed_rad_s = 1000.0;
  // This and the torque coefficient divide by the square of the max_speed_rad_s set above, so that
  // max_thrust_n() returns 5 N; change the speed and both divisors together.
  a.motor.thrust_coefficient = 5.0 / (1000.0 * 1000.0);
  a.motor.torque_coefficient = 0.1 / (1000.0 * 1000.0);
  a.motor.time_constant_s = 0.05;
  a.motor.time_constant_down_s = 0.0;
  a.motor.thrust_expo = 0.0;
  a.linear_drag_n_per_mps = Eigen::Vector3d::Constant(1.0);
  a.quadratic_drag_n_per_mps2.setZero();
  a.angular_drag_nm_per_rad_s = 0.025;
  a.rotor_drag_coefficient = 0.0;
  a.rotor_vertical_drag_coefficient = 0.0;
  a.rolling_moment_coefficient = 0.0;
  a.gear = square_gear(0.1, 0.1);
  return a;
}

const std::vector<Airframe> &airframes() {
  static const std::vector<Airframe> all = {hummingbird(), iris(), sih()};
  return all;
}

// The pointer reaches into the static list, so it stays valid after the call; copy the Airframe to
// change it. Names must match exactly, case included.
const Airframe *find_airframe(std::string_view name) {
  for (const Airframe &a : airframes())
    if (a.name == name) return &a;
  return nullptr;
}

namespace {

std::vector<std::string> gear_faults(const Gear &g) {
  std::vector<std::string> out;
  if (g.feet_m.size() < 3) {
    out.push_back(
        fmt::format("{} feet cannot hold the vehicle up (three at least)", g.feet_m.size()));
    // Stops here because the gap search below reads bearings.front(), which an empty list does not
    // have; friction and the rest go unreported until there are three feet.
    return out;
  }
  std::vector<double> bearings;
  for (const Eigen::Vector3d &f : g.feet_m) {
    if (!(f.z() < 0.0))
      out.push_back(fmt::format("a foot at {} m height is not below the centre of mass", f.z()));
    bearings.push_back(std::atan2(f.y(), f.x()));
  }
  // The centre of mass stands over the feet when no half-plane through it holds them all: seen
  // from above, no gap between the bearings of neighbouring feet reaches half a turn.
  std::sort(bearings.begin(), bearings.end());
  // The gap across the seam at half a turn, which the loop does not cover. A square gear has
  // bearings -135, -45, 45 and 135 degrees: -135 + 360 - 135 = 90, like its other gaps. Feet at 0,
  // 60 and 120 degrees leave 240 and are refused.
  double widest = bearings.front() + 2.0 * M_PI - bearings.back();
  for (std::size_t i = 1; i < bearings.size(); ++i)
    widest = std::max(widest, bearings[i] - bearings[i - 1]);
  // The margin refuses a gap of exactly half a turn even when rounding puts it slightly below pi.
  if (!(widest < M_PI - 1e-9)) out.push_back("the feet do not stand around the centre of mass");
  if (!(g.friction >= 0.0)) out.push_back(fmt::format("friction {} is negative", g.friction));
  // A damper that only pushes lets a point go with a seventh of its speed at the least, at
  // critical damping; more damping would only make the vehicle stick to the ground.
  if (!(g.restitution >= kLeastRestitution && g.restitution < 1.0))
    out.push_back(
        fmt::format("restitution {} is outside {} .. below 1", g.restitution, kLeastRestitution));
  if (!(g.frequency_hz > 0.0))
    out.push_back(fmt::format("gear frequency {} Hz is not positive", g.frequency_hz));
  return out;
}

}  // namespace

std::vector<std::string> implausibilities(const Airframe &a, double gravity_mps2) {
  std::vector<std::string> out;
  // Written so that a NaN fails every test it meets.
  if (!(a.mass_kg > 0.0)) out.push_back(fmt::format("mass {} kg is not positive", a.mass_kg));
  if (!(a.arm_length_m > 0.0))
    out.push_back(fmt::format("arm {} m is not positive", a.arm_length_m));
  const Eigen::Matrix3d &inertia = a.inertia_kg_m2;
  const Eigen::Matrix3d off_diagonal = inertia - Eigen::Matrix3d(inertia.diagonal().asDiagonal());
  // The exact comparison suits matrices built with asDiagonal(), whose other entries are exactly
  // 0.
  if (!(off_diagonal.cwiseAbs().maxCoeff() == 0.0))
    out.push_back("the inertia has products of inertia: give it in principal axes");
  const Eigen::Vector3d moments = inertia.diagonal();
  // For the Hummingbird 0.5 * 0.17^2 = 0.01445 kg m^2, about twice its largest moment, 0.00703.
  const double bound = a.mass_kg * a.arm_length_m * a.arm_length_m;
  const char *axis = "xyz";
  for (int i = 0; i < 3; ++i) {
    const double m = moments[i];
    if (!(m > 0.0)) {
      out.push_back(fmt::format("I{0}{0} = {1} kg m^2 is not positive", axis[i], m));
      // One sentence is enough for this axis: a NaN moment would fail both comparisons below as
      // well.
      continue;
    }
    if (!(m <= bound))
      out.push_back(fmt::format(
          "I{0}{0} = {1} kg m^2 is more than {2} kg at {3} m can have (at most {4:.4g} kg m^2)",
          axis[i], m, a.mass_kg, a.arm_length_m, bound));
    // The indices wrap round to the other two axes. For the Hummingbird's z: 0.00365 + 0.00368 =
    // 0.00733, just above its 0.00703.
    const double others = moments[(i + 1) % 3] + moments[(i + 2) % 3];
    if (!(m <= others))
      out.push_back(fmt::format(
          "I{0}{0} = {1} kg m^2 is more than the other two moments together ({2} kg m^2)", axis[i],
          m, others));
  }
  const MotorParams &p = a.motor;
  if (!(p.thrust_coefficient > 0.0) || !(p.max_speed_rad_s > 0.0))
    out.push_back("the rotors give no thrust");
  if (!(p.torque_coefficient >= 0.0)) out.push_back("the rotors' reaction torque is negative");
  if (!(p.time_constant_s >= 0.0) || !(p.time_constant_down_s >= 0.0))
    out.push_back("a motor time constant is negative");
  if (!(p.thrust_expo >= 0.0 && p.thrust_expo <= 1.0))
    out.push_back(fmt::format("thrust expo {} is outside 0 .. 1", p.thrust_expo));
  // For the iris 4 * 7.07 N = 28.3 N over 15.05 N is 1.88. A zero mass gives infinity and passes
  // here, having been reported above.
  const double thrust_to_weight = 4.0 * p.max_thrust_n() / (a.mass_kg * gravity_mps2);
  if (!(thrust_to_weight > 1.5))
    out.push_back(fmt::format("thrust to weight {:.3g} is not above 1.5", thrust_to_weight));
  const bool drag_ok = (a.linear_drag_n_per_mps.array() >= 0.0).all() &&
                       (a.quadratic_drag_n_per_mps2.array() >= 0.0).all() &&
                       a.angular_drag_nm_per_rad_s >= 0.0 && a.rotor_drag_coefficient >= 0.0 &&
                       a.rotor_vertical_drag_coefficient >= 0.0 &&
                       a.rolling_moment_coefficient >= 0.0;
  if (!drag_ok) out.push_back("a drag coefficient is negative (drag would push the vehicle on)");
  for (const std::string &w : gear_faults(a.gear))
    out.push_back(w);
  return out;
}

}  // namespace sim::world
