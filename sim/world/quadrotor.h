// The vehicle as a rigid body: four rotors in X configuration, gravity, body drag, wind, ground
// contact, and what the on-board sensors would sense of it.
//
// Loads (all in the air's density against the reference the published coefficients hold for):
// each rotor's thrust and reaction torque at its speed against the air (the motor's speed plus
// the body's yawing in the rotor's sense of turning, which damps yawing); each rotor's drag at its
// hub against the air crossing the hub (the body's velocity in the air plus its turning times the
// hub's offset), with the moment that force has about the centre of mass; the rolling moment and
// the turning drag where the airframe has them; body drag on the speed's magnitude.
//
// Ground: the vehicle meets it at its feet and rotor hubs (sim/world/airframe.h, Gear), each point
// a stiff spring and damper into the ground and a spring along it to where it first touched,
// limited by Coulomb friction, so that it tips, slides, bounces a little and comes to rest as a
// real one does.
//
// Frames. Earth: x magnetic north, y west, z up; z = 0 is the height of the centre of mass when the
// vehicle stands level on its gear, under its weight alone, so the ground is the plane
// z = ground_height_m() a gear's depth below. Body: the IMU's axes, z up through the rotor discs.
// The attitude quaternion rotates body vectors into the earth frame.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <vector>

#include "sim/world/airframe.h"
#include "sim/world/atmosphere.h"
#include "sim/world/motor.h"

namespace sim::world {

// Rotor geometry, derived from the flight controller's mixer and rate-loop signs.
//
// The controller writes motor i (firmware output OUT(i+1)) as
//   mix[0] = T - R - P - Y    mix[1] = T + R - P + Y
//   mix[2] = T + R + P - Y    mix[3] = T - R + P + Y
// and its rate loop closes P on +gyro.x, R on -gyro.y and Y on -gyro.z, with error = set-point -
// feedback and positive gains. A positive command must therefore raise its feedback: +P must push
// the body about +x, +R about -y and +Y about -z.
//
// A rotor at (x, y) in the body frame lifting f along +z gives the torque r x F = (y f, -x f, 0).
//   Pitch: +P raises motors 2 and 3 and lowers 0 and 1; torque +x needs y > 0 for 2, 3 and y < 0
//          for 0, 1.
//   Roll:  +R raises motors 1 and 2 and lowers 0 and 3; torque -y (that is -x f < 0) needs x > 0
//          for 1, 2 and x < 0 for 0, 3.
// So, at arm length L on the diagonals (d = L / sqrt 2):
//   motor 0 (OUT1) at (-d, -d), motor 1 (OUT2) at (+d, -d),
//   motor 2 (OUT3) at (+d, +d), motor 3 (OUT4) at (-d, +d).
//   Yaw:   a rotor turning anticlockwise seen from above (rotor rate along +z) pushes the body the
//          other way, -z. +Y raises motors 1 and 3, so they turn anticlockwise and 0 and 2
//          clockwise; each diagonal pair turns the same way, as an X frame must.
struct RotorGeometry {
  Eigen::Vector3d position_m;  // rotor hub, body frame, relative to the centre of mass
  double spin;                 // +1 anticlockwise seen from above (rate along +z), -1 clockwise
};

std::array<RotorGeometry, 4> x_rotor_geometry(double arm_length_m);

struct RigidBodyState {
  Eigen::Vector3d position_m = Eigen::Vector3d::Zero();          // earth frame
  Eigen::Vector3d velocity_mps = Eigen::Vector3d::Zero();        // earth frame
  Eigen::Quaterniond attitude = Eigen::Quaterniond::Identity();  // body -> earth
  Eigen::Vector3d body_rate_rad_s = Eigen::Vector3d::Zero();     // body frame
};

// A point meeting the ground at unit speed on a spring and damper of this damping ratio (below 1)
// that pushes but never pulls leaves it at this speed: its coefficient of restitution.
double restitution_at_damping_ratio(double zeta);
// The damping ratio that gives this restitution (restitution_at_damping_ratio inverted), within
// 0 .. kMaxGearDampingRatio.
inline constexpr double kMaxGearDampingRatio = 0.999;
double damping_ratio_for_restitution(double restitution);

// The air at a height above the ground (the environment's ground altitude and temperature).
AirState air_at(const Environment &environment, double height_m = 0.0);
// Its density against the reference density the published coefficients hold for.
double density_ratio(const Environment &environment, double height_m = 0.0);
// The pulse width at which the four rotors together carry the vehicle's weight, in the air at that
// height above the ground.
double hover_pulse_us(const Airframe &airframe, const Environment &environment = {},
                      double height_m = 0.0);

// Integration: classical fourth-order Runge-Kutta on position, velocity, attitude quaternion and
// body rate, with the quaternion renormalised after each step. The rotor speeds inside a step come
// from the motors' exact lag solution, so the motor time constant does not limit the step.
// Runge-Kutta is not symplectic, but its energy error is of fourth order in the step and shows no
// steady growth: at 1 ms a ten-minute torque-free tumble keeps its energy to 4e-13 and its angular
// momentum vector to 3e-12 (relative), and a ballistic arc, whose constant acceleration it
// integrates exactly, to 1e-13. Explicit Euler would pump energy into every spin; a semi-implicit
// (symplectic) Euler would bound it too, but with a first-order attitude error for the same work.
// Suggested step: 1 ms or less (the rotor lag is 5 ms; the controller holds rates of a few rad/s).
// Near the ground and moving a step is split in four: the contact springs (30 Hz on the gear, each
// switching on as its point touches) want a quarter of a millisecond then.
class Quadrotor {
 public:
  explicit Quadrotor(const Airframe &airframe = {}, const Environment &environment = {});

  // Places the vehicle. At or below z = 0 it stands on its gear, levelled with its heading kept, at
  // rest at z = 0 with its feet holding its weight. Rotors keep their speeds.
  void reset(const RigidBodyState &state);
  // Puts every rotor at the speed the given pulses command, at once: for a start in flight.
  void settle_motors(const std::array<double, 4> &pulse_us);

  // Advances by dt_s under four ESC pulse widths (us, 0 = no pulses), motor i = firmware OUT(i+1).
  void step(double dt_s, const std::array<double, 4> &pulse_us);
  // The same under four ESC commands already mapped from their pulses (0..1 of full speed each):
  // the entry for a world whose ESC models apply the end points themselves.
  void step_commanded(double dt_s, const std::array<double, 4> &fraction);

  const RigidBodyState &state() const { return state_; }
  const Airframe &airframe() const { return airframe_; }
  const Environment &environment() const { return environment_; }
  const std::array<Motor, 4> &motors() const { return motors_; }
  const std::array<RotorGeometry, 4> &geometry() const { return geometry_; }
  double time_s() const { return time_s_; }
  // Some point of it bears on the ground.
  bool on_ground() const { return on_ground_; }
  double ground_height_m() const { return ground_z_m_; }
  // Energy stored in the contact springs, J: with the kinetic and the potential energy, what the
  // contact can only lose.
  double contact_energy_j() const;
  // The lowest of the contact points, earth frame height, m.
  double lowest_point_m() const;

  double height_m() const { return state_.position_m.z(); }
  // What an accelerometer at the centre of mass measures, body frame, m/s^2: acceleration minus
  // gravity, so +g on body z when standing level.
  Eigen::Vector3d specific_force_mps2() const { return specific_force_; }
  Eigen::Vector3d body_rate_rad_s() const { return state_.body_rate_rad_s; }
  // Air at the vehicle's altitude (ground altitude plus height).
  AirState air() const;
  Eigen::Vector3d magnetic_field_body_t() const;
  // Sum of the four rotor thrusts along body z in the present air, N, at the rotors' speeds
  // against the body.
  double total_thrust_n() const;
  // Everything but gravity and the ground turning the body now, body frame, N m.
  Eigen::Vector3d torque_nm() const;
  // The air's velocity at the vehicle from now on, earth frame (the environment's steady wind at
  // the start).
  void set_wind(const Eigen::Vector3d &wind_mps);
  const Eigen::Vector3d &wind_mps() const { return wind_mps_; }

 private:
  struct Derivative {
    Eigen::Vector3d velocity;
    Eigen::Vector3d acceleration;
    Eigen::Quaterniond attitude_rate;  // not a rotation: the quaternion's time derivative
    Eigen::Vector3d angular_acceleration;
  };
  using RotorSpeeds = std::array<double, 4>;
  // Rotor thrust, reaction torque and drag, body drag, body frame (no gravity, no ground).
  struct Loads {
    Eigen::Vector3d force;
    Eigen::Vector3d torque;
  };
  // A point that can touch the ground. While it does, `anchor_m` is where along the ground its
  // tangential spring is tied (it moves only when the point slips).
  struct ContactPoint {
    Eigen::Vector3d body_m;
    Eigen::Vector2d anchor_m = Eigen::Vector2d::Zero();
    bool engaged = false;
  };
  // How deep a contact point is in the ground and how hard the ground pushes back on it; where it
  // is and how fast it moves, for a point in the ground only.
  struct ContactState {
    Eigen::Vector3d arm_m;  // from the centre of mass, earth frame
    Eigen::Vector3d velocity_mps;
    double depth_m;   // into the ground; 0 or less: clear of it
    double normal_n;  // the ground's push along its normal; 0 or less: none
  };

  RotorSpeeds rotor_speeds_after(double dt_s) const;
  Loads loads(const RigidBodyState &s, const RotorSpeeds &w) const;
  Derivative derivative(const RigidBodyState &s, const RotorSpeeds &w) const;
  static RigidBodyState advanced(const RigidBodyState &s, const Derivative &d, double h);
  ContactState contact_state(const RigidBodyState &s, const Eigen::Matrix3d &r,
                             const ContactPoint &c) const;
  // The ground's push and friction on every point touching it, body frame.
  Loads contact_loads(const RigidBodyState &s) const;
  bool near_ground(double dt_s) const;
  void rk4_step(double t0_s, double h_s);
  // After a step: ties newly touching points where they touched, lets slipping ones slide.
  void update_contacts();
  void integrate(double dt_s);
  void stand_on_ground();
  void update_specific_force();

  Airframe airframe_;
  Environment environment_;
  std::array<RotorGeometry, 4> geometry_;
  std::array<Motor, 4> motors_;
  Eigen::Matrix3d inertia_inverse_;
  Eigen::Vector3d wind_mps_;
  double density_ratio_ = 1.0;
  std::vector<ContactPoint> contacts_;
  double ground_z_m_ = 0.0;
  double reach_m_ = 0.0;            // of the farthest contact point from the centre of mass
  double contact_stiffness_ = 0.0;  // N/m per point, along the ground's normal and along it
  double contact_damping_ = 0.0;    // N s/m per point
  RigidBodyState state_;
  Eigen::Vector3d specific_force_ = Eigen::Vector3d::Zero();
  double time_s_ = 0.0;
  bool on_ground_ = false;
};

}  // namespace sim::world
