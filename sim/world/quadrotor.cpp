#include "sim/world/quadrotor.h"

#include <algorithm>
#include <cmath>

namespace sim::world {

namespace {

Eigen::Quaterniond level_with_heading(const Eigen::Quaterniond &q) {
  const Eigen::Matrix3d r = q.toRotationMatrix();
  const double heading = std::atan2(r(1, 0), r(0, 0));
  return Eigen::Quaterniond(Eigen::AngleAxisd(heading, Eigen::Vector3d::UnitZ()));
}

// Below this speed of any of its points the vehicle is as good as at rest.
constexpr double kQuietSpeedMps = 0.05;

}  // namespace

double restitution_at_damping_ratio(double zeta) {
  // x'' + 2 zeta x' + x = 0 from x = 0, x' = 1 (time in units of 1/omega): the spring and damper
  // push while x + 2 zeta x' > 0; the point leaves the ground when that reaches 0, at
  // tan(wd t) = -2 zeta wd / (1 - 2 zeta^2), before the spring is back at its length, and faster
  // than a spring that may pull would let it go: exp(-zeta pi / wd) is not the figure.
  const double wd = std::sqrt(1.0 - zeta * zeta);
  const double t = (M_PI - std::atan2(2.0 * zeta * wd, 1.0 - 2.0 * zeta * zeta)) / wd;
  return std::exp(-zeta * t) * std::abs(std::cos(wd * t) - zeta * std::sin(wd * t) / wd);
}

double damping_ratio_for_restitution(double restitution) {
  // The restitution falls steadily with the damping ratio: halve the interval.
  double lo = 0.0, hi = kMaxGearDampingRatio;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (restitution_at_damping_ratio(mid) > restitution ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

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
  const Gear &gear = airframe_.gear;
  for (const Eigen::Vector3d &f : gear.feet_m)
    contacts_.push_back({f});
  for (const RotorGeometry &g : geometry_)
    contacts_.push_back({g.position_m});
  for (const ContactPoint &c : contacts_)
    reach_m_ = std::max(reach_m_, c.body_m.norm());
  // Each foot carries its share of the mass at the gear's frequency, with the damping that gives
  // the restitution asked for.
  const double feet = static_cast<double>(std::max<std::size_t>(gear.feet_m.size(), 1));
  const double omega = 2.0 * M_PI * gear.frequency_hz;
  const double share_kg = airframe_.mass_kg / feet;
  contact_stiffness_ = share_kg * omega * omega;
  contact_damping_ = 2.0 * damping_ratio_for_restitution(gear.restitution) * share_kg * omega;
  // The ground lies where the deepest feet, level, bear the weight at z = 0.
  double depth = 0.0;
  for (const Eigen::Vector3d &f : gear.feet_m)
    depth = std::max(depth, -f.z());
  double bearing = 0.0;
  for (const Eigen::Vector3d &f : gear.feet_m)
    if (-f.z() >= depth - 1e-12) bearing += 1.0;
  const double sag =
      bearing > 0.0 ? airframe_.mass_kg * environment_.gravity_mps2 / (bearing * contact_stiffness_)
                    : 0.0;
  ground_z_m_ = sag - depth;
  reset(RigidBodyState{});
}

void Quadrotor::reset(const RigidBodyState &state) {
  state_ = state;
  state_.attitude.normalize();
  density_ratio_ = density_ratio(environment_, state_.position_m.z());
  for (ContactPoint &c : contacts_)
    c.engaged = false;
  if (state_.position_m.z() <= 0.0)
    stand_on_ground();
  else
    update_contacts();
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
  const int parts = near_ground(dt_s) ? 4 : 1;
  const double h = dt_s / parts;
  for (int i = 0; i < parts; ++i) {
    rk4_step(i * h, h);
    update_contacts();
  }
  for (Motor &m : motors_)
    m.advance(dt_s);
  time_s_ += dt_s;
  update_specific_force();
}

void Quadrotor::rk4_step(double t0_s, double h_s) {
  const RotorSpeeds w0 = rotor_speeds_after(t0_s);
  const RotorSpeeds w_half = rotor_speeds_after(t0_s + 0.5 * h_s);
  const RotorSpeeds w1 = rotor_speeds_after(t0_s + h_s);

  const Derivative k1 = derivative(state_, w0);
  const Derivative k2 = derivative(advanced(state_, k1, 0.5 * h_s), w_half);
  const Derivative k3 = derivative(advanced(state_, k2, 0.5 * h_s), w_half);
  const Derivative k4 = derivative(advanced(state_, k3, h_s), w1);

  const double h6 = h_s / 6.0;
  state_.position_m += h6 * (k1.velocity + 2.0 * k2.velocity + 2.0 * k3.velocity + k4.velocity);
  state_.velocity_mps +=
      h6 * (k1.acceleration + 2.0 * k2.acceleration + 2.0 * k3.acceleration + k4.acceleration);
  state_.attitude.coeffs() += h6 * (k1.attitude_rate.coeffs() + 2.0 * k2.attitude_rate.coeffs() +
                                    2.0 * k3.attitude_rate.coeffs() + k4.attitude_rate.coeffs());
  state_.attitude.normalize();
  state_.body_rate_rad_s += h6 * (k1.angular_acceleration + 2.0 * k2.angular_acceleration +
                                  2.0 * k3.angular_acceleration + k4.angular_acceleration);
}

bool Quadrotor::near_ground(double dt_s) const {
  // No point can come closer within the step than the body's speed plus its turning at the
  // farthest point carry it, and gravity at most as much again at these steps.
  const double reach_speed = state_.velocity_mps.norm() + state_.body_rate_rad_s.norm() * reach_m_;
  const double clearance = state_.position_m.z() - reach_m_ - ground_z_m_;
  // Standing still, or nearly, the springs stay smooth over a whole step (30 Hz on 1 ms); only
  // points meeting or leaving the ground, or sliding, at speed want the shorter steps.
  return reach_speed > kQuietSpeedMps &&
         clearance < (reach_speed + environment_.gravity_mps2 * dt_s) * dt_s + 1e-3;
}

Quadrotor::ContactState Quadrotor::contact_state(const RigidBodyState &s, const Eigen::Matrix3d &r,
                                                 const ContactPoint &c) const {
  ContactState out;
  out.depth_m = ground_z_m_ - (s.position_m.z() + r.row(2).dot(c.body_m));
  out.normal_n = 0.0;
  // Most points are clear of the ground most of the time: nothing more to work out for them.
  if (out.depth_m <= 0.0) return out;
  out.arm_m = r * c.body_m;
  out.velocity_mps = s.velocity_mps + r * s.body_rate_rad_s.cross(c.body_m);
  out.normal_n = contact_stiffness_ * out.depth_m - contact_damping_ * out.velocity_mps.z();
  return out;
}

Quadrotor::Loads Quadrotor::contact_loads(const RigidBodyState &s) const {
  Loads out{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
  if (s.position_m.z() - reach_m_ > ground_z_m_) return out;
  const Eigen::Matrix3d r = s.attitude.normalized().toRotationMatrix();
  const double mu = airframe_.gear.friction;
  Eigen::Vector3d force = Eigen::Vector3d::Zero(), torque = Eigen::Vector3d::Zero();
  for (const ContactPoint &c : contacts_) {
    const ContactState p = contact_state(s, r, c);
    // The ground pushes; it never pulls a point that leaves faster than its spring relaxes.
    if (p.normal_n <= 0.0) continue;
    // Tied where it touched, the point is held by a spring and damper along the ground; not yet
    // tied (it touched within this step), by the damper alone. Neither beyond Coulomb's limit.
    Eigen::Vector2d along = -contact_damping_ * p.velocity_mps.head<2>();
    if (c.engaged) along -= contact_stiffness_ * ((s.position_m + p.arm_m).head<2>() - c.anchor_m);
    const double limit = mu * p.normal_n;
    const double pull = along.norm();
    if (pull > limit) along *= limit / pull;
    const Eigen::Vector3d f(along.x(), along.y(), p.normal_n);
    force += f;
    torque += p.arm_m.cross(f);
  }
  out.force = r.transpose() * force;
  out.torque = r.transpose() * torque;
  return out;
}

void Quadrotor::update_contacts() {
  const Eigen::Matrix3d r = state_.attitude.toRotationMatrix();
  const double mu = airframe_.gear.friction;
  on_ground_ = false;
  for (ContactPoint &c : contacts_) {
    const ContactState p = contact_state(state_, r, c);
    if (p.normal_n <= 0.0) {
      c.engaged = false;
      continue;
    }
    on_ground_ = true;
    const Eigen::Vector2d at = (state_.position_m + p.arm_m).head<2>();
    if (!c.engaged) {
      c.engaged = true;
      c.anchor_m = at;
      continue;
    }
    // Stretched beyond what friction holds, the tie slides along behind the point: the work of
    // sliding is lost, never stored.
    const Eigen::Vector2d stretch = at - c.anchor_m;
    const double most = mu * p.normal_n / contact_stiffness_;
    const double n = stretch.norm();
    if (n > most) c.anchor_m = at - stretch * (most / n);
  }
}

double Quadrotor::contact_energy_j() const {
  const Eigen::Matrix3d r = state_.attitude.toRotationMatrix();
  double e = 0.0;
  for (const ContactPoint &c : contacts_) {
    const ContactState p = contact_state(state_, r, c);
    if (p.depth_m <= 0.0) continue;
    e += 0.5 * contact_stiffness_ * p.depth_m * p.depth_m;
    if (c.engaged)
      e += 0.5 * contact_stiffness_ *
           ((state_.position_m + p.arm_m).head<2>() - c.anchor_m).squaredNorm();
  }
  return e;
}

double Quadrotor::lowest_point_m() const {
  const Eigen::Matrix3d r = state_.attitude.toRotationMatrix();
  double lowest = INFINITY;
  for (const ContactPoint &c : contacts_)
    lowest = std::min(lowest, state_.position_m.z() + (r * c.body_m).z());
  return lowest;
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
  Loads l = loads(s, w);
  const Loads ground = contact_loads(s);
  l.force += ground.force;
  l.torque += ground.torque;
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

void Quadrotor::stand_on_ground() {
  state_.position_m.z() = 0.0;
  state_.velocity_mps.setZero();
  state_.body_rate_rad_s.setZero();
  state_.attitude = level_with_heading(state_.attitude);
  // The feet bearing the weight are tied exactly where they stand: nothing pulls along the ground
  // at the start.
  update_contacts();
}

void Quadrotor::update_specific_force() {
  const Loads l = loads(state_, rotor_speeds_after(0.0));
  specific_force_ = (l.force + contact_loads(state_).force) / airframe_.mass_kg;
}

}  // namespace sim::world
