// The ESCs and the heater are wired to pins, not to timer channels: each sees the PWM its pin
// carries through its alternate function. A channel whose pin was never routed to it, left an
// input, driven as an output or set to another function, reaches nothing outside the chip.
#include "sim/devices/esc.h"
#include "sim/devices/heater.h"
#include "sim/world/world.h"
#include "tests/board/mcu_fixture.h"

using namespace fx;

namespace {

struct Routing {
  const char *name;
  bool configure;  // false: the pin stays as reset left it (an input)
  uint32_t mode;
  uint32_t af;
  bool carries;  // the pin carries the channel's pulses
};

std::string routing_name(const ::testing::TestParamInfo<Routing> &i) {
  return i.param.name;
}

// Motor 1's pin set as the case says; motor 2's routed as the board routes it, in every case, to
// show the timer runs.
class MotorPin : public ::testing::TestWithParam<Routing> {};

TEST_P(MotorPin, GivesItsEscPulsesOnlyWhenRoutedToTheTimerChannel) {
  static Routing c;
  c = GetParam();
  McuBoard b([] {
    boot();
    __HAL_RCC_GPIOE_CLK_ENABLE();
    tim1_pwm(1500);
    if (c.configure) pins(GPIOE, GPIO_PIN_9, c.mode, GPIO_NOPULL, c.af);
    pins(GPIOE, GPIO_PIN_11, GPIO_MODE_AF_PP, GPIO_NOPULL, GPIO_AF1_TIM1);
    HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_1);
    HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_2);
  });
  sim::StaticWorld world;
  sim::EscBank escs(b.mcu(), world);
  b.run_ms(20);
  escs.sample();
  EXPECT_EQ(escs.pulse_us(0), c.carries ? 1500.0 : 0.0);
  EXPECT_EQ(escs.pulse_us(1), 1500.0);
  // The channel runs whatever its pin does: only the ESC's view of it differs.
  EXPECT_EQ(b.mcu().tim1().channel(1).high_ns, 1500 * kUs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MotorPin,
    ::testing::Values(Routing{"routed_to_TIM1", true, GPIO_MODE_AF_PP, GPIO_AF1_TIM1, true},
                      Routing{"left_as_reset", false, 0, 0, false},
                      Routing{"driven_as_an_output", true, GPIO_MODE_OUTPUT_PP, 0, false},
                      Routing{"another_function", true, GPIO_MODE_AF_PP, GPIO_AF2_TIM4, false}),
    routing_name);

// TIM10 channel 1 at a quarter duty (168 MHz timer clock, 1000 steps), PF6 set as the case says.
class HeaterPin : public ::testing::TestWithParam<Routing> {};

TEST_P(HeaterPin, HeatsOnlyWhenRoutedToTheTimerChannel) {
  static Routing c;
  c = GetParam();
  McuBoard b([] {
    boot();
    __HAL_RCC_GPIOF_CLK_ENABLE();
    __HAL_RCC_TIM10_CLK_ENABLE();
    htim10.Instance = TIM10;
    htim10.Init.Prescaler = 0;
    htim10.Init.CounterMode = TIM_COUNTERMODE_UP;
    htim10.Init.Period = 999;
    htim10.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
    ASSERT_EQ(HAL_TIM_PWM_Init(&htim10), HAL_OK);
    TIM_OC_InitTypeDef oc = {};
    oc.OCMode = TIM_OCMODE_PWM1;
    oc.Pulse = 250;
    ASSERT_EQ(HAL_TIM_PWM_ConfigChannel(&htim10, &oc, TIM_CHANNEL_1), HAL_OK);
    if (c.configure) pins(GPIOF, GPIO_PIN_6, c.mode, GPIO_NOPULL, c.af);
    HAL_TIM_PWM_Start(&htim10, TIM_CHANNEL_1);
  });
  sim::StaticWorld world;
  sim::devices::Heater heater(b.mcu(), world);
  heater.power_on_reset();
  b.run_ms(5);
  EXPECT_EQ(heater.duty(), c.carries ? 0.25 : 0.0);
  EXPECT_EQ(world.heater_duty(), heater.duty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaterPin,
    ::testing::Values(Routing{"routed_to_TIM10", true, GPIO_MODE_AF_PP, GPIO_AF3_TIM10, true},
                      Routing{"left_as_reset", false, 0, 0, false},
                      Routing{"driven_as_an_output", true, GPIO_MODE_OUTPUT_PP, 0, false},
                      Routing{"another_function", true, GPIO_MODE_AF_PP, GPIO_AF2_TIM4, false}),
    routing_name);

}  // namespace
