// Physical truth in SI units, shared by the world (which computes it) and the device models
// (which turn it into register values). Each quantity has its own small type whose one field
// names the unit, so a pressure cannot be passed where a temperature is meant and no reader has
// to guess a unit.
//
// Frames. World: x north, y west, z up (NWU), origin at the take-off point, at the height of the
// centre of mass standing on the landing gear (the ground lies the gear's depth below).
// Body: x forward, y left, z up (FLU), origin at the centre of mass. A vehicle with the identity
// attitude sits level and faces north. Chip models turn body axes into their own chip axes.
// Temperatures are in kelvin; Temperature::from_celsius and celsius() convert.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace sim {

using Vec3 = Eigen::Vector3d;
using Quat = Eigen::Quaterniond;

inline constexpr double kStandardGravity = 9.80665;     // m/s^2
inline constexpr double kSeaLevelPressure = 101'325.0;  // Pa
inline constexpr double kSeaLevelTemperature = 288.15;  // K
inline constexpr double kSeaLevelDensity = 1.225;       // kg/m^3
inline constexpr double kCelsiusZero = 273.15;          // K

// What an accelerometer measures: acceleration minus gravity. At rest and level it points up
// (+z in body axes), g long.
struct SpecificForce {
  Vec3 m_s2 = Vec3::Zero();
};

struct AngularRate {
  Vec3 rad_s = Vec3::Zero();
};

struct Velocity {
  Vec3 m_s = Vec3::Zero();
};

struct MagneticField {
  Vec3 tesla = Vec3::Zero();
};

struct Pressure {
  double pa = 0;
};

struct Temperature {
  double kelvin = 0;
  static Temperature from_celsius(double c) { return {c + kCelsiusZero}; }
  double celsius() const { return kelvin - kCelsiusZero; }
};

struct Density {
  double kg_m3 = 0;
};

}  // namespace sim
