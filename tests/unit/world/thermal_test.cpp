// The IMU die's thermal lag: where a fixed duty and a proportional law leave it, and how fast.
#include "sim/world/thermal.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/world/world.h"

namespace {

const sim::Temperature kAir = sim::Temperature::from_celsius(15.0);

TEST(ImuThermal, AFixedDutyApproachesItsSettledTemperatureWithTheTimeConstant) {
  sim::ImuThermal t({}, kAir);
  EXPECT_DOUBLE_EQ(t.settled(0.5, kAir).celsius(), 30.0);  // 0.5 W * 30 K/W above the air
  EXPECT_DOUBLE_EQ(t.settled(2.0, kAir).celsius(), 45.0);  // duty clamps at 1
  for (int i = 0; i < 30'000; ++i)                         // one time constant in 1 ms steps
    t.step(0.001, 1.0, kAir);
  EXPECT_NEAR(t.temperature().celsius(), 15.0 + 30.0 * (1.0 - std::exp(-1.0)), 1e-9);
  sim::ImuThermal big_steps({}, kAir);
  big_steps.step(30.0, 1.0, kAir);  // the exact solution does not depend on the step
  EXPECT_NEAR(big_steps.temperature().kelvin, t.temperature().kelvin, 1e-9);
}

TEST(ImuThermal, TheHeaterLawsEquilibriumSitsBelowTheSetPointByTheProportionalOffset) {
  sim::ImuThermal t({}, kAir);
  const sim::Temperature set = sim::Temperature::from_celsius(40.0);
  // (15 + 0.3 * 40 * 30) / (1 + 0.3 * 30) = 37.5 degC at duty 0.75.
  EXPECT_NEAR(t.equilibrium(0.3, set, kAir).celsius(), 37.5, 1e-9);
  // Air too cold for the heater: full duty, 30 K above it.
  EXPECT_NEAR(t.equilibrium(0.3, set, sim::Temperature::from_celsius(-20.0)).celsius(), 10.0, 1e-9);
  // Air warmer than the set point: the heater is off.
  EXPECT_NEAR(t.equilibrium(0.3, set, sim::Temperature::from_celsius(45.0)).celsius(), 45.0, 1e-9);
}

TEST(StaticWorld, TheHeaterDutyWarmsTheImuDieAndAHeldTemperatureStaysPut) {
  sim::StaticWorld w;
  w.set_heater_duty(1.0);
  for (std::uint64_t k = 1; k <= 10'000; ++k)
    w.step(k * 1'000'000, 1'000'000);
  EXPECT_NEAR(w.state().imu_temperature.celsius(), 15.0 + 30.0 * (1.0 - std::exp(-10.0 / 30.0)),
              1e-6);
  w.thermal().hold(sim::Temperature::from_celsius(38.0));
  w.step(10'001'000'000, 1'000'000);
  EXPECT_DOUBLE_EQ(w.state().imu_temperature.celsius(), 38.0);
}

}  // namespace
