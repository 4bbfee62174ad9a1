// The vehicle's figures: mass, inertia, arm, rotors, motor lag, ESC end points and body drag.
//
// The defaults are a deliberate mix of two published sets, not one airframe as built:
//   - mass, arm, rotors (thrust and torque coefficients, speed range), motor lag and body drag:
//     the AscTec Hummingbird as RotorPy models it; ESC end points: the BLHeli_S defaults;
//   - inertia and rotor drag: the PX4 Gazebo Iris.
// Scenarios override any field after default construction; tests/scenario/hummingbird.toml flies
// the Hummingbird with its own inertia.
//
// Why the Hummingbird's thrust side: the flight controller's base throttle 0.3 maps to duty
// 0.21 * 0.3 + 0.275 = 0.338, a pulse of 1352 us on the 4000 us motor period. With end points
// 1148..1832 us that is an ESC command of 0.298 of full speed. The Hummingbird hovers at 469 rad/s
// out of 1500 (0.313), i.e. at 1362 us, 10 us above the base-throttle pulse (mixer value 0.312
// against 0.300). The other sets hover far from it: the Iris needs 803 of 1100 rad/s (0.73, about
// 1647 us) and the SIH quad, with thrust linear in the command, 0.49 (about 1483 us).
//
// Why not the Hummingbird's inertia: with thrust/weight 10 on 3.7e-3 kg m^2 the firmware's rate
// gains put the rate loop's crossover where the 5 ms motor lag and the 250 Hz PWM frame leave no
// phase margin. Flown with its own inertia (the default flight) the rate loops limit-cycle at about
// 18 Hz, 200 deg/s peak to peak about x and y, one motor keeps reaching the mixer's lower limit,
// and the rectified oscillation lifts the mean thrust: +0.57 m/s with the throttle stick at 0
// (tests/scenario: Hummingbird.ItsOwnInertiaLimitCyclesTheRateLoops). Three times that inertia
// still oscillates at 18 Hz (70 deg/s). The Iris's inertia (8 times the Hummingbird's, for a frame
// of 3 times its mass) is stable with the same gains, and, the thrust being the Hummingbird's, the
// vehicle settles near the speed the proportional vertical loop predicts for hovering 0.012 above
// the base throttle, -0.067 m/s (the default flight measures -0.066 m/s; before the rotor drag
// below it measured -0.135 m/s, flying tilted by a dozen degrees its attitude estimate could not
// see).
#pragma once

#include <Eigen/Core>

namespace sim::world {

// One rotor with its motor and ESC. All four rotors share these figures.
struct MotorParams {
  // Thrust per rotor = kT * w^2. RotorPy Hummingbird k_eta = 5.57e-6 N/(rad/s)^2.
  double thrust_coefficient = 5.57e-6;
  // Reaction torque per rotor = kQ * w^2. RotorPy Hummingbird k_m = 1.36e-7 N m/(rad/s)^2
  // (0.0244 m torque per unit thrust).
  double torque_coefficient = 1.36e-7;
  // First-order lag of rotor speed. RotorPy Hummingbird tau_m = 5 ms.
  double time_constant_s = 0.005;
  // Rotor speed at full ESC command. RotorPy Hummingbird rotor speed range 0..1500 rad/s.
  double max_speed_rad_s = 1500.0;
  // ESC throttle end points: at or below the low one the motor is stopped, at the high one it
  // runs at full speed. BLHeli_S defaults 1148 us and 1832 us.
  double pulse_min_us = 1148.0;
  double pulse_max_us = 1832.0;
};

struct Airframe {
  // RotorPy Hummingbird mass 0.500 kg.
  double mass_kg = 0.5;
  // Body inertia about the centre of mass, body axes: PX4 Gazebo Iris Ixx 0.029125, Iyy 0.029125,
  // Izz 0.055225 kg m^2, no products of inertia (see the head of this file for why not the
  // Hummingbird's 3.65e-3, 3.68e-3, 7.03e-3, which tests/scenario/hummingbird.toml flies).
  Eigen::Matrix3d inertia_kg_m2 = Eigen::Vector3d(0.029125, 0.029125, 0.055225).asDiagonal();
  // Centre of mass to rotor axis, rotors on the diagonals. RotorPy Hummingbird arm 0.17 m (X).
  double arm_length_m = 0.17;
  MotorParams motor;
  // Body-axis drag against the air-relative velocity: F = -c1 v - c2 |v| v per axis.
  // Quadratic: RotorPy Hummingbird c_D 0.5e-2, 0.5e-2, 1e-2 N/(m/s)^2.
  // Linear: none in that set; PX4 SIH uses 1.0 N/(m/s) for its 1 kg frame, for those who want it.
  Eigen::Vector3d linear_drag_n_per_mps = Eigen::Vector3d::Zero();
  Eigen::Vector3d quadratic_drag_n_per_mps2 = Eigen::Vector3d(0.5e-2, 0.5e-2, 1e-2);
  // Rotor drag (induced drag and blade flapping): each turning rotor pushes back on the air moving
  // across its disc, F = -c w v_perp per rotor, with w its speed in rad/s and v_perp the air
  // velocity in the rotor plane (body x and y). PX4 Gazebo Iris rotorDragCoefficient 1.75e-4
  // N/((rad/s) (m/s)); RotorPy's Hummingbird set has none. This is what lets the accelerometer
  // see a held tilt: without it a vehicle sliding sideways measures thrust along body z only.
  // At the Hummingbird's hover (469 rad/s) the four rotors give 0.33 N per m/s, 0.66 m/s^2 per m/s
  // on 0.5 kg. The Iris's rollingMomentCoefficient (1e-6) is not modelled.
  double rotor_drag_coefficient = 1.75e-4;
};

}  // namespace sim::world
