// The standard atmosphere against the barometric formula and the standard tables.
#include "sim/world/atmosphere.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sim::world {
namespace {

// The rounded formula a barometer datasheet gives: p = p0 (1 - h / 44330)^5.255.
double barometric_formula_pa(double altitude_m) {
  return 101325.0 * std::pow(1.0 - altitude_m / 44330.0, 5.255);
}

struct AtmosphereCase {
  double altitude_m;
  double temperature_k;  // standard table
  double density_kg_m3;  // standard table
};

class StandardAtmosphereAt : public testing::TestWithParam<AtmosphereCase> {};

TEST_P(StandardAtmosphereAt, MatchesTheBarometricFormulaAndTheTables) {
  const AtmosphereCase c = GetParam();
  const AirState air = standard_atmosphere(c.altitude_m);
  // The formula's rounded constants differ from the exact ones by about 1.5 Pa at 1000 m.
  EXPECT_NEAR(air.pressure_pa, barometric_formula_pa(c.altitude_m), 3.0);
  EXPECT_NEAR(air.temperature_k, c.temperature_k, 1e-9);
  EXPECT_NEAR(air.density_kg_m3, c.density_kg_m3, 2e-4);
}

INSTANTIATE_TEST_SUITE_P(SeaLevelAndOneKilometre, StandardAtmosphereAt,
                         testing::Values(AtmosphereCase{0.0, 288.15, 1.2250},
                                         AtmosphereCase{1000.0, 281.65, 1.1117}));

TEST(StandardAtmosphere, SeaLevelPressureIsTheStandardOne) {
  EXPECT_DOUBLE_EQ(standard_atmosphere(0.0).pressure_pa, 101325.0);
}

TEST(StandardAtmosphere, GivesThePressuresOfTheFormulasCheckHeights) {
  // 100000 Pa is 110.9 m and 95000 Pa is 540.4 m; 0.05 m of rounding is about 0.6 Pa.
  EXPECT_NEAR(standard_atmosphere(110.9).pressure_pa, 100000.0, 1.5);
  EXPECT_NEAR(standard_atmosphere(540.4).pressure_pa, 95000.0, 1.5);
}

TEST(StandardAtmosphere, IsContinuousAcrossTheTropopause) {
  const AirState below = standard_atmosphere(11000.0 - 1e-6);
  const AirState above = standard_atmosphere(11000.0 + 1e-6);
  EXPECT_NEAR(below.pressure_pa, above.pressure_pa, 1e-3);
  EXPECT_NEAR(below.temperature_k, 216.65, 1e-6);
  EXPECT_DOUBLE_EQ(above.temperature_k, 216.65);
  EXPECT_LT(standard_atmosphere(15000.0).pressure_pa, above.pressure_pa);
}

}  // namespace
}  // namespace sim::world
