/*
 * Works out pressure, temperature and density together for one altitude: the layer decides the
 * temperature and the pressure law, and the ideal gas law gives the density from both. The
 * standard day is the case of zero offset.
 */
#include "sim/world/atmosphere.h"

#include <cmath>

namespace sim::world {

namespace {

// g M / (R L): 5.2559, the exponent of the barometric formula.
constexpr double kPressureExponent =
    kStandardGravity * kMolarMassAirKgPerMol / (kGasConstantJPerMolK * kTroposphereLapseKPerM);

// Pressure at an altitude in the lapse-rate troposphere whose sea-level temperature is t0_k.
double troposphere_pressure(double altitude_m, double t0_k) {
  // The caller passes 11000 m at most, where the ratio is 0.752 on a standard day; a negative
  // ratio would make pow return NaN.
  const double ratio = 1.0 - kTroposphereLapseKPerM * altitude_m / t0_k;
  return kSeaLevelPressurePa * std::pow(ratio, kPressureExponent);
}

}  // namespace

AirState standard_atmosphere(double altitude_m) {
  return atmosphere(altitude_m, 0.0);
}

AirState atmosphere(double altitude_m, double temperature_offset_k) {
  const double t0 = kSeaLevelTemperatureK + temperature_offset_k;
  double temperature_k = 0.0;
  double pressure_pa = 0.0;
  if (altitude_m <= kTropopauseAltitudeM) {
    temperature_k = t0 - kTroposphereLapseKPerM * altitude_m;
    pressure_pa = troposphere_pressure(altitude_m, t0);
  } else {
    temperature_k = t0 - kTroposphereLapseKPerM * kTropopauseAltitudeM;
    const double scale_height_m =
        kGasConstantJPerMolK * temperature_k / (kMolarMassAirKgPerMol * kStandardGravity);
    // Starting from the pressure at the tropopause keeps the two laws continuous there, where the
    // exponential is 1.
    pressure_pa = troposphere_pressure(kTropopauseAltitudeM, t0) *
                  std::exp(-(altitude_m - kTropopauseAltitudeM) / scale_height_m);
  }
  const double density =
      pressure_pa * kMolarMassAirKgPerMol / (kGasConstantJPerMolK * temperature_k);
  return {pressure_pa, temperature_k, density};
}

}  // namespace sim::world
