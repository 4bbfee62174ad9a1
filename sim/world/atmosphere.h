// The air and the earth around the vehicle: standard atmosphere, gravity, wind, magnetic field.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <limits>

namespace sim::world {

// International Standard Atmosphere constants (the ones the barometric formula is built on).
inline constexpr double kStandardGravity = 9.80665;         // m/s^2
inline constexpr double kSeaLevelPressurePa = 101325.0;     // Pa
inline constexpr double kSeaLevelTemperatureK = 288.15;     // K
inline constexpr double kTroposphereLapseKPerM = 0.0065;    // K/m
inline constexpr double kTropopauseAltitudeM = 11000.0;     // m
inline constexpr double kMolarMassAirKgPerMol = 0.0289644;  // kg/mol
inline constexpr double kGasConstantJPerMolK = 8.31447;     // J/(mol K)

struct AirState {
  double pressure_pa;
  double temperature_k;
  double density_kg_m3;
};

// Standard atmosphere at a geopotential altitude above mean sea level: the lapse-rate troposphere
// up to 11 km, isothermal above it. Below sea level the troposphere law is carried on.
AirState standard_atmosphere(double altitude_m);
// The same on a warmer or colder day: the temperature everywhere the standard one plus the offset,
// the sea-level pressure standard, the pressure at altitude from the air column in between (the
// usual "ISA + dT" day). A warm day's air is thinner at every height.
AirState atmosphere(double altitude_m, double temperature_offset_k);

// Earth frame: x to magnetic north, y to the west, z up; the ground is the plane z = 0.
struct Environment {
  double gravity_mps2 = kStandardGravity;
  // Height of z = 0 (the centre of mass standing on its gear at the take-off point) above mean sea
  // level, for the atmosphere.
  double ground_altitude_m = 0.0;
  // Air temperature at the ground, K; not a number: the standard atmosphere's at that altitude.
  double ground_temperature_k = std::numeric_limits<double>::quiet_NaN();
  // Constant wind, earth frame: the air moves with this velocity.
  Eigen::Vector3d wind_mps = Eigen::Vector3d::Zero();
  // Earth field, earth frame, in tesla. About what the World Magnetic Model gives for central
  // Europe (near 48 N, 11 E): 21 uT horizontal, 44 uT downwards, inclination about 64 degrees,
  // 48.8 uT in all. The declination (a few degrees there) is left out so that x is magnetic north.
  Eigen::Vector3d magnetic_field_t = Eigen::Vector3d(21e-6, 0.0, -44e-6);

  // The day's offset from the standard atmosphere's temperature.
  double temperature_offset_k() const {
    if (std::isnan(ground_temperature_k)) return 0.0;
    return ground_temperature_k - standard_atmosphere(ground_altitude_m).temperature_k;
  }
};

}  // namespace sim::world
