// The barometer model's arithmetic alone: its calibration image, the compensation it inverts to
// make raw codes, the scale factors and measurement times, and the standard atmosphere.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/devices/spl06.h"

namespace {

namespace d = sim::devices;

TEST(Spl06Model, TheRealChipsImageDecodesToItsCoefficientsAndEncodesBackByteForByte) {
  const d::Spl06Coefficients c = d::spl06_decode(d::kSpl06Calibration);
  EXPECT_EQ(c.c0, 203);
  EXPECT_EQ(c.c1, -260);
  EXPECT_EQ(c.c00, 81306);
  EXPECT_EQ(c.c10, -54476);
  EXPECT_EQ(c.c01, -3081);
  EXPECT_EQ(c.c11, 1279);
  EXPECT_EQ(c.c20, -9638);
  EXPECT_EQ(c.c21, 10);
  EXPECT_EQ(c.c30, -1253);
  EXPECT_EQ(d::spl06_encode(c), d::kSpl06Calibration);
}

TEST(Spl06Model, RawCodesCompensateBackToTheAirTheyWereMadeFrom) {
  // The derived figures for this chip: 25 C is 2313925 at 8x; 101325 Pa at 25 C about -3271096.
  const d::Spl06Coefficients c = d::spl06_decode(d::kSpl06Calibration);
  const double t = d::spl06_temperature_scaled(c, 25.0);
  EXPECT_NEAR(t * d::spl06_scale(3, false), 2313925.0, 1.0);
  const double p = d::spl06_pressure_scaled(c, 101325.0, t);
  EXPECT_NEAR(p * d::spl06_scale(3, false), -3271096.0, 200.0);
  struct Case {
    double pa, celsius;
  };
  for (const Case k : {Case{30000, -40}, Case{101325, 25}, Case{110000, 85}}) {
    const double ts = d::spl06_temperature_scaled(c, k.celsius);
    EXPECT_NEAR(d::spl06_temperature_c(c, ts), k.celsius, 1e-9);
    EXPECT_NEAR(d::spl06_pressure_pa(c, d::spl06_pressure_scaled(c, k.pa, ts), ts), k.pa, 1e-6);
  }
}

TEST(Spl06Model, ScaleFactorsAndMeasurementTimesFollowTheOversampling) {
  const int scale[8] = {524288, 1572864, 3670016, 7864320, 253952, 516096, 1040384, 2088960};
  const double ms[8] = {3.6, 5.2, 8.4, 14.8, 27.6, 53.2, 104.4, 206.8};
  for (unsigned code = 0; code < 8; ++code) {
    EXPECT_EQ(d::spl06_scale(code, code > 3), scale[code]) << code;
    EXPECT_NEAR(static_cast<double>(d::spl06_measurement_ns(code)) / 1e6, ms[code], 1e-9) << code;
  }
}

TEST(Spl06Model, StandardAtmosphereGivesThePressureAtAHeight) {
  EXPECT_DOUBLE_EQ(d::standard_pressure_at_height(0.0), 101325.0);
  EXPECT_NEAR(d::standard_pressure_at_height(110.9), 100000.0, 2.0);
  EXPECT_NEAR(d::standard_pressure_at_height(540.4), 95000.0, 2.0);
  // Near sea level 1 m is about 12 Pa.
  EXPECT_NEAR(101325.0 - d::standard_pressure_at_height(1.0), 12.0, 0.1);
}

}  // namespace
