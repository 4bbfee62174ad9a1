// The vehicle's figures as data: a few published airframes, each taken whole from one source
// (mass, size, inertia, rotors, motors, drag), and a check that a set of figures can belong to a
// real vehicle at all.
//
// Each airframe below is flown by the default flight; what the firmware's published gains do on
// it is measured by tests/scenario and stated in the README. In short (seed 1):
//   - hummingbird (the default): the only one of the three whose hover lies near the firmware's
//     base throttle (0.3 of the mix, a 1352 us pulse; the Hummingbird hovers at about 1362 us). But
//     the rate loops limit-cycle about x and y at 18 Hz (the crossover of the firmware's rate gains
//     on 3.7e-3 kg m^2 lies where the 5 ms motor lag and the 250 Hz PWM leave no phase margin),
//     from the ground on, where the body rocks on its gear; the clipped oscillation lifts the mean
//     thrust, so it lifts off on the base throttle before the climb stick and climbs with the stick
//     at 0. The unequal rotor drag it leaves turns the body about z and takes the mixer's headroom,
//     so that the attitude is lost in some seeds. It is still what the published gains fly best:
//     the other two never leave the ground.
//   - iris: hovers at 803 of 1100 rad/s (a pulse of about 1647 us); the proportional vertical loop
//     on the base throttle cannot get there with the default flight's stick.
//   - sih: thrust linear in the command, hovers at 0.49 (about 1483 us); it stays on the ground
//     too.
#pragma once

#include <Eigen/Core>
#include <string>
#include <string_view>
#include <vector>

#include "sim/world/atmosphere.h"

namespace sim::world {

// Air density the published thrust, torque and drag coefficients hold for: the standard
// atmosphere at sea level (1.2250 kg/m^3, here from the constants the atmosphere is built on, so
// that sea level on a standard day is the reference exactly). Every aerodynamic force scales with
// the air's density against it.
inline constexpr double kReferenceAirDensityKgM3 =
    kSeaLevelPressurePa * kMolarMassAirKgPerMol / (kGasConstantJPerMolK * kSeaLevelTemperatureK);

// One rotor with its motor and ESC. All four rotors share these figures.
struct MotorParams {
  // Thrust per rotor = kT * w^2 at the reference density. RotorPy Hummingbird k_eta = 5.57e-6
  // N/(rad/s)^2.
  double thrust_coefficient = 5.57e-6;
  // Reaction torque per rotor = kQ * w^2 at the reference density. RotorPy Hummingbird k_m =
  // 1.36e-7 N m/(rad/s)^2 (0.0244 m torque per unit thrust).
  double torque_coefficient = 1.36e-7;
  // First-order lag of rotor speed, spinning up. RotorPy Hummingbird tau_m = 5 ms.
  double time_constant_s = 0.005;
  // The same spinning down; 0: as spinning up.
  double time_constant_down_s = 0.0;
  // Rotor speed at full ESC command. RotorPy Hummingbird rotor speed range 0..1500 rad/s.
  double max_speed_rad_s = 1500.0;
  // ESC thrust curve: at command a (0..1 of full) the rotor settles where its thrust is
  // (1 - e) a + e a^2 of full thrust. e = 1: rotor speed proportional to the command, the law of
  // the RotorPy and Gazebo models; e = 0: thrust linear in the command (PX4 SIH, or an ESC that
  // linearises its thrust); 0.65: ArduPilot's default MOT_THST_EXPO for ESCs that do not.
  double thrust_expo = 1.0;
  // ESC throttle end points: at or below the low one the motor is stopped, at the high one it
  // runs at full speed. BLHeli_S defaults 1148 us and 1832 us.
  double pulse_min_us = 1148.0;
  double pulse_max_us = 1832.0;

  // Thrust of one rotor at full command at the reference density.
  double max_thrust_n() const { return thrust_coefficient * max_speed_rad_s * max_speed_rad_s; }
};

// The landing gear and the ground it meets. The vehicle touches the ground only at points: its feet
// and, when it tips over, its rotor hubs (standing for the frame's outline; the blades are not
// modelled). Each point in contact is a spring and damper along the ground's normal and a spring
// to where it first touched along the ground (that point slips on when the pull exceeds Coulomb's
// limit), so a vehicle at rest stays exactly where it stands, and slides or tips as its speed,
// tilt and friction say.
struct Gear {
  // Feet, body frame, relative to the centre of mass. At least three, all below the centre of
  // mass, surrounding it (seen from above), so that the vehicle can stand.
  std::vector<Eigen::Vector3d> feet_m;
  // Coulomb friction of a foot or hub on the ground, one figure sticking and sliding (plastic or
  // carbon on dry ground or concrete lies about 0.3 to 0.6).
  double friction = 0.5;
  // The fraction of the speed a point meets the ground with that comes back (the coefficient of
  // restitution): the damper is set from it. kLeastRestitution .. below 1.
  double restitution = 0.2;
  // The vehicle's bounce on its gear, Hz: each foot's spring is the mass's share times
  // (2 pi f)^2, so the weight sags the gear by g / (2 pi f)^2 (0.28 mm at 30 Hz), whatever the
  // mass.
  double frequency_hz = 30.0;
};

// The least restitution a gear of springs and dampers that push and never pull can have: its
// damper critical (sim/world/quadrotor.h, restitution_at_damping_ratio).
inline constexpr double kLeastRestitution = 0.14;

// Four feet at (+-x, +-y, -h) from the centre of mass: the legs of most quadrotor frames.
Gear square_gear(double half_span_m, double depth_m);

// Default-constructed, an Airframe is the default vehicle, the AscTec Hummingbird as RotorPy
// models it (hummingbird() below); every figure is RotorPy's unless said otherwise.
struct Airframe {
  std::string name = "hummingbird";
  // RotorPy Hummingbird mass 0.500 kg.
  double mass_kg = 0.5;
  // Principal moments about the centre of mass, body axes, no products of inertia. RotorPy
  // Hummingbird Ixx 3.65e-3, Iyy 3.68e-3, Izz 7.03e-3 kg m^2.
  Eigen::Matrix3d inertia_kg_m2 = Eigen::Vector3d(3.65e-3, 3.68e-3, 7.03e-3).asDiagonal();
  // Centre of mass to rotor hub, rotors on the diagonals. RotorPy Hummingbird arm 0.17 m (X).
  double arm_length_m = 0.17;
  MotorParams motor;
  // Body drag against the air-relative velocity v (body axes):
  //   F = -c1 v - |v| C2 v, C1 and C2 diagonal.
  // The quadratic term uses the speed's magnitude, as the sources do (not |v_x| v_x per axis).
  // RotorPy Hummingbird c_Dx, c_Dy, c_Dz = 0.5e-2, 0.5e-2, 1e-2 N/(m/s)^2, no linear term.
  Eigen::Vector3d linear_drag_n_per_mps = Eigen::Vector3d::Zero();
  Eigen::Vector3d quadratic_drag_n_per_mps2 = Eigen::Vector3d(0.5e-2, 0.5e-2, 1e-2);
  // Aerodynamic damping of the body's turning, tau = -k w (body axes); only PX4 SIH publishes one.
  double angular_drag_nm_per_rad_s = 0.0;
  // Rotor drag (induced drag and blade flapping): each rotor turning at w pushes back on the air
  // it meets at its hub, F = -w K v_hub with K = diag(k_d, k_d, k_z) in body axes and v_hub the air
  // velocity at the hub (the centre of mass's plus the body's turning times the hub's offset). The
  // force acts at the hub, so it turns the body too: against yawing through k_d, against rolling
  // and pitching through k_z. RotorPy Hummingbird k_d = 1.19e-4 N/((rad/s)(m/s)), k_z = 2.32e-4.
  double rotor_drag_coefficient = 1.19e-4;
  double rotor_vertical_drag_coefficient = 2.32e-4;
  // Rolling moment of a rotor meeting air across its disc, M = -w c v_perp (the Gazebo motor
  // model's); none in RotorPy's set.
  double rolling_moment_coefficient = 0.0;
  // RotorPy models no gear. Ours: four feet on the diagonals at half the arm (0.085 m from the
  // centre, so +-0.06 m along x and y) and 0.065 m below the centre of mass. Then the 0.10 m
  // rotors on their hubs in the centre of mass's plane clear the ground by 6.5 cm standing, and
  // the vehicle tips over its feet past 43 deg, just before a hub (at 47 deg) would touch.
  Gear gear = square_gear(0.06, 0.065);
  // The barometer's static port reads the air's static pressure plus this share of the dynamic
  // pressure of the air crossing the vehicle, q = rho |v - wind|^2 / 2, whichever way it comes
  // (a pressure coefficient at the port). Our choice, no source giving one: -0.2, a port under a
  // canopy in the air's suction as it passes (1 m/s of air then reads 1 cm high, 10 m/s 1 m high);
  // 0 for a port that reads the true static pressure. The same for every airframe.
  double static_port_coefficient = -0.2;
};

// The AscTec Hummingbird as RotorPy publishes it: the default.
Airframe hummingbird();
// The PX4 Gazebo "Iris" (iris.sdf): 1.5 kg body, four 5 g rotors and a 15 g IMU link, 1.535 kg;
// inertia 0.029125, 0.029125, 0.055225 kg m^2; motorConstant 5.84e-6 N/(rad/s)^2,
// momentConstant 0.06 m, maxRotVelocity 1100 rad/s, timeConstantUp 0.0125 s, timeConstantDown
// 0.025 s, rotorDragCoefficient 1.75e-4, rollingMomentCoefficient 1e-6; no body drag. The motors
// sit at (+-0.13, -+0.22) and (+-0.13, +-0.20) m, 0.256 and 0.239 m from the centre: flown here on
// the diagonals of a square X at their mean distance, 0.2475 m. Its gear is ours, as for the
// Hummingbird (feet at half the arm, +-0.0875 m, and 0.10 m down: the 0.128 m rotors clear the
// ground by 10 cm; it tips past 41 deg).
Airframe iris();
// PX4's SIH default quadrotor: 1.0 kg; inertia 0.025, 0.025, 0.030 kg m^2; roll and pitch arm
// 0.2 m (the hubs at (+-0.2, +-0.2) m, 0.283 m from the centre); T_MAX 5.0 N and Q_MAX 0.1 N m
// per rotor, both linear in the command; motor lag 50 ms; body drag KDV 1.0 N/(m/s), turning drag
// KDW 0.025 N m/(rad/s). SIH has no rotor speed: the 1000 rad/s at full command is ours, chosen
// so that k_T w^2 gives T_MAX; only the rotor-induced yaw damping (through the rotor's speed
// against the air) depends on it, and SIH's own KDW is 40 times that. SIH's ground is a plane under
// the centre of mass; the gear is ours: feet at half the arm (+-0.1 m) and 0.1 m down.
Airframe sih();

// Every published airframe, the default first.
const std::vector<Airframe> &airframes();
// The published airframe of that name, or null.
const Airframe *find_airframe(std::string_view name);

// What makes a set of figures impossible for a real vehicle, one sentence each; empty when it
// can exist. A principal moment cannot exceed the mass times the square of the largest distance of
// any of it from that axis; a frame's mass lies within its arms, so m L^2 bounds every moment.
// The moments obey the triangle inequality (each at most the sum of the other two). The rotors
// must lift more than 1.5 times the weight at the reference density, or the vehicle cannot climb
// and be controlled at once. The gear must let it stand: three feet or more, below the centre of
// mass and around it. Plus the basic signs: positive mass, arm, moments, coefficients, friction;
// restitution below 1.
std::vector<std::string> implausibilities(const Airframe &airframe, double gravity_mps2 = 9.80665);

}  // namespace sim::world
