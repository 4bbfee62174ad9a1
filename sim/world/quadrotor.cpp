#include "sim/world/quadrotor.h"

#include <cmath>

namespace sim::world {

namespace {

Eigen::Quaterniond level_with_heading(const Eigen::Quaterniond &q) {
  const Eigen::Matrix3d r = q.toRotationMatrix();
  const double heading = std::atan2(r(1, 0), r(0, 0));
  return Eigen::Quaterniond(Eigen::AngleAxisd(heading, Eigen::Vector3d::UnitZ()));
}

}  // namespace

std::array<RotorGeometry, 4> x_rotor_geometry(double arm_length_m) {
  const double d = arm_length_m / std::sqrt(2.0);
  return {{
      {Eigen::Vector3d(-d, -d, 0.0), -1.0},  // motor 0, OUT1
      {Eigen::Vector3d(+d, -d, 0.0), +1.0},  // motor 1, OUT2
      {Eigen::Vector3d(+d, +d, 0.0), -1.0},  // motor 2, OUT3
      {Eigen::Vector3d(-d, +d, 0.0), +1.0},  // motor 3, OUT4
  }};
}

double hover_pulse_us(const Airframe &airframe, const Environment &environment, double height_m) {
  return pulse_for_thrust(airframe.motor, airframe.mass_kg * environment.gravity_mps2 / 4.0,
                          density_ratio(environment, height_m));
}

double density_ratio(const Environment &environment, double height_m) {
  return air_at(environment, height_m).density_kg_m3 / kReferenceAirDensityKgM3;
}

AirState air_at(const Environment &environment, double height_m) {
  return atmosphere(environment.ground_altitude_m + height_m, environment.temperature_offset_k());
}

Quadrotor::Quadrotor(const Airframe &airframe, const Environment &environment)
    : airframe_(airframe),
      environment_(environment),
      geometry_(x_rotor_geometry(airframe.arm_length_m)),
      motors_{Motor(airframe.motor), Motor(airframe.motor), Motor(airframe.motor),
              Motor(airframe.motor)},
      inertia_inverse_(airframe.inertia_kg_m2.inverse()),
      wind_mps_(environment.wind_mps) {
  reset(RigidBodyState{});
}

void Quadrotor::reset(const RigidBodyState &state) {
  state_ = state;
  state_.attitude.normalize();
  density_ratio_ = density_ratio(environment_, state_.position_m.z());
  on_ground_ = false;
  if (state_.position_m.z() <= 0.0) stand_on_ground();
  update_specific_force();
}

void Quadrotor::settle_motors(const std::array<double, 4> &pulse_us) {
  for (size_t i = 0; i < motors_.size(); ++i) {
    motors_[i].command(pulse_us[i]);
    motors_[i].settle();
  }
  update_specific_force();
}

void Quadrotor::step(double dt_s, const std::array<double, 4> &pulse_us) {
  for (size_t i = 0; i < motors_.size(); ++i)
    motors_[i].command(pulse_us[i]);
  integrate(dt_s);
}

void Quadrotor::step_commanded(double dt_s, const std::array<double, 4> &fraction) {
  for (size_t i = 0; i < motors_.size(); ++i)
    motors_[i].command_fraction(fraction[i]);
  integrate(dt_s);
}

void Quadrotor::integrate(double dt_s) {
  // The air's density changes by 1e-4 per metre: held over a step.
  density_ratio_ = density_ratio(environment_, state_.position_m.z());
  if (on_ground_ && !lifts_off()) {
    // Held by the ground: the normal force and friction cancel everything but the weight.
    for (Motor &m : motors_)
      m.advance(dt_s);
    time_s_ += dt_s;
    update_specific_force();
    return;
  }
  on_ground_ = false;

  const RotorSpeeds w0 = rotor_speeds_after(0.0);
  const RotorSpeeds w_half = rotor_speeds_after(0.5 * dt_s);
  const RotorSpeeds w1 = rotor_speeds_after(dt_s);

  const Derivative k1 = derivative(state_, w0);
  const Derivative k2 = derivative(advanced(state_, k1, 0.5 * dt_s), w_half);
  const Derivative k3 = derivative(advanced(state_, k2, 0.5 * dt_s), w_half);
  const Derivative k4 = derivative(advanced(state_, k3, dt_s), w1);

  const double h6 = dt_s / 6.0;
  state_.position_m += h6 * (k1.velocity + 2.0 * k2.velocity + 2.0 * k3.velocity + k4.velocity);
  state_.velocity_mps +=
      h6 * (k1.acceleration + 2.0 * k2.acceleration + 2.0 * k3.acceleration + k4.acceleration);
  state_.attitude.coeffs() += h6 * (k1.attitude_rate.coeffs() + 2.0 * k2.attitude_rate.coeffs() +
                                    2.0 * k3.attitude_rate.coeffs() + k4.attitude_rate.coeffs());
  state_.attitude.normalize();
  state_.body_rate_rad_s += h6 * (k1.angular_acceleration + 2.0 * k2.angular_acceleration +
                                  2.0 * k3.angular_acceleration + k4.angular_acceleration);

  for (Motor &m : motors_)
    m.advance(dt_s);
  time_s_ += dt_s;

  // Touch-down is fully inelastic: the legs and the ground take all the motion, so the vehicle
  // neither sinks in nor bounces.
  if (state_.position_m.z() < 0.0) stand_on_ground();
  update_specific_force();
}

AirState Quadrotor::air() const {
  return air_at(environment_, state_.position_m.z());
}

Eigen::Vector3d Quadrotor::magnetic_field_body_t() const {
  return state_.attitude.conjugate() * environment_.magnetic_field_t;
}

double Quadrotor::total_thrust_n() const {
  double sum = 0.0;
  for (const Motor &m : motors_)
    sum += m.thrust_n();
  return sum * density_ratio_;
}

Eigen::Vector3d Quadrotor::torque_nm() const {
  return loads(state_, rotor_speeds_after(0.0)).torque;
}

void Quadrotor::set_wind(const Eigen::Vector3d &wind_mps) {
  wind_mps_ = wind_mps;
  update_specific_force();
}

Quadrotor::RotorSpeeds Quadrotor::rotor_speeds_after(double dt_s) const {
  RotorSpeeds w{};
  for (size_t i = 0; i < motors_.size(); ++i)
    w[i] = motors_[i].speed_after(dt_s);
  return w;
}

Quadrotor::Loads Quadrotor::loads(const RigidBodyState &s, const RotorSpeeds &w) const {
  const Airframe &a = airframe_;
  const double sigma = density_ratio_;
  const Eigen::Vector3d &rate = s.body_rate_rad_s;
  const Eigen::Vector3d air_velocity = s.attitude.conjugate() * (s.velocity_mps - wind_mps_);
  Loads out;
  // Body drag, the quadratic term against the speed's magnitude as the sources write it.
  out.force =
      -sigma * (a.linear_drag_n_per_mps.cwiseProduct(air_velocity) +
                air_velocity.norm() * a.quadratic_drag_n_per_mps2.cwiseProduct(air_velocity));
  out.torque = -sigma * a.angular_drag_nm_per_rad_s * rate;
  const Eigen::Vector3d drag_gain(a.rotor_drag_coefficient, a.rotor_drag_coefficient,
                                  a.rotor_vertical_drag_coefficient);
  const MotorParams &m = a.motor;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const RotorGeometry &g = geometry_[i];
    // The blades meet the air at the motor's speed plus the body's own yawing in the rotor's sense
    // of turning: yawing with a rotor speeds it up against the air, against one slows it. The
    // reaction torques of the two pairs then no longer cancel and oppose the yawing: the rotors'
    // own yaw damping, 8 k_Q w r at hover speed w and yaw rate r.
    const double w_air = w[i] + g.spin * rate.z();
    const double w2 = w_air * std::abs(w_air);
    const double thrust = sigma * m.thrust_coefficient * w2;
    const Eigen::Vector3d hub_air = air_velocity + rate.cross(g.position_m);
    const double wa = std::abs(w_air);
    // Rotor drag and the rolling moment act at the hub, against the air crossing it.
    const Eigen::Vector3d rotor_force =
        Eigen::Vector3d(0.0, 0.0, thrust) - sigma * wa * drag_gain.cwiseProduct(hub_air);
    out.force += rotor_force;
    out.torque += g.position_m.cross(rotor_force);
    out.torque.head<2>() -= sigma * wa * a.rolling_moment_coefficient * hub_air.head<2>();
    // The rotor's drag turns the body against the rotor's own spin.
    out.torque.z() -= g.spin * sigma * m.torque_coefficient * w2;
  }
  return out;
}

Quadrotor::Derivative Quadrotor::derivative(const RigidBodyState &s, const RotorSpeeds &w) const {
  const Eigen::Quaterniond q = s.attitude.normalized();
  const Eigen::Vector3d &rate = s.body_rate_rad_s;
  const Loads l = loads(s, w);
  Derivative d;
  d.velocity = s.velocity_mps;
  d.acceleration =
      q * l.force / airframe_.mass_kg + Eigen::Vector3d(0.0, 0.0, -environment_.gravity_mps2);
  // q' = 1/2 q (0, w) with the body rate w.
  const Eigen::Quaterniond rate_quaternion(0.0, rate.x(), rate.y(), rate.z());
  d.attitude_rate.coeffs() = 0.5 * (s.attitude * rate_quaternion).coeffs();
  // Euler's equation: I w' = tau - w x (I w).
  const Eigen::Matrix3d &inertia = airframe_.inertia_kg_m2;
  d.angular_acceleration = inertia_inverse_ * (l.torque - rate.cross(inertia * rate));
  return d;
}

RigidBodyState Quadrotor::advanced(const RigidBodyState &s, const Derivative &d, double h) {
  RigidBodyState out;
  out.position_m = s.position_m + h * d.velocity;
  out.velocity_mps = s.velocity_mps + h * d.acceleration;
  out.attitude.coeffs() = s.attitude.coeffs() + h * d.attitude_rate.coeffs();
  out.body_rate_rad_s = s.body_rate_rad_s + h * d.angular_acceleration;
  return out;
}

bool Quadrotor::lifts_off() const {
  RigidBodyState at_rest = state_;
  at_rest.velocity_mps.setZero();
  const Eigen::Vector3d force = state_.attitude * loads(at_rest, rotor_speeds_after(0.0)).force;
  return force.z() > airframe_.mass_kg * environment_.gravity_mps2;
}

void Quadrotor::stand_on_ground() {
  state_.position_m.z() = 0.0;
  state_.velocity_mps.setZero();
  state_.body_rate_rad_s.setZero();
  state_.attitude = level_with_heading(state_.attitude);
  on_ground_ = true;
}

void Quadrotor::update_specific_force() {
  if (on_ground_) {
    specific_force_ =
        state_.attitude.conjugate() * Eigen::Vector3d(0.0, 0.0, environment_.gravity_mps2);
  } else {
    specific_force_ = loads(state_, rotor_speeds_after(0.0)).force / airframe_.mass_kg;
  }
}

}  // namespace sim::world
