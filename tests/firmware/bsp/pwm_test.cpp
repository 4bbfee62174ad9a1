// PWM channels: duty cycle to compare value, range checks, run-time period changes, pulse widths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bsp/pwm.h"
#include "main.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::kMs;

// Every test starts from a board that has finished set-up, with the PWM channels configured but
// not running. The tests set a duty cycle through the service and then check the compare register,
// or start the channel and measure the simulated waveform.
class Pwm : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet); }
  FirmwareBoard b;
};

// One row of the duty table: the register is held by pointer, so the check also proves which timer
// and channel the service wrote to.
struct CompareCase {
  BSP_PWM_Channel_t ch;
  float duty;
  sim::Reg *reg;
  uint32_t expected;
};

TEST_F(Pwm, DutyCycleBecomesTheCompareValueOfTheMappedChannel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The compare value is the duty times ARR + 1, cut to a whole number: 0.275 * 4000 = 1100 and
  // 0.001 * 65536 = 65.536, giving 65. Negative duties and NaN give 0. TIM5 has 32-bit compare
  // registers, so there 65536 fits.
  const CompareCase cases[] = {
      {BSP_PWM_MOTOR_OUT1, 0.275f, &TIM1->CCR1, 1100},  // a 1100 us motor pulse
      {BSP_PWM_MOTOR_OUT2, 1.5f, &TIM1->CCR2, 4000},    // clamped to 1: ARR + 1, always high
      {BSP_PWM_MOTOR_OUT3, -0.2f, &TIM1->CCR3, 0},
      {BSP_PWM_MOTOR_OUT4, nan, &TIM1->CCR4, 0},
      {BSP_PWM_MOTOR_OUT1, 1.0f, &TIM1->CCR1, 4000},
      {BSP_PWM_IMU_HEAT_PWM, 0.25f, &TIM10->CCR1, 16384},
      // A 16-bit compare register cannot hold ARR + 1 = 65536: full duty is its largest value.
      {BSP_PWM_IMU_HEAT_PWM, 1.0f, &TIM10->CCR1, 65535},
      {BSP_PWM_IMU_HEAT_PWM, 1.5f, &TIM10->CCR1, 65535},
      {BSP_PWM_TIM4_CH3, 1.0f, &TIM4->CCR3, 65535},
      {BSP_PWM_LED_B, 0.5f, &TIM5->CCR1, 32768},
      {BSP_PWM_LED_G, 1.0f, &TIM5->CCR2, 65536},
      {BSP_PWM_LED_R, 0.001f, &TIM5->CCR3, 65},
      {BSP_PWM_TIM4_CH3, 0.5f, &TIM4->CCR3, 32768},
  };
  // Some rows share a register, so each value is checked right after its own call.
  for (const CompareCase &c : cases) {
    EXPECT_EQ(BSP_PWM_SetComp(c.ch, c.duty), 0);
    EXPECT_EQ(static_cast<uint32_t>(*c.reg), c.expected)
        << "channel " << c.ch << " duty " << c.duty;
  }
}

TEST_F(Pwm, ChannelsOffTheBoardAreRefusedAndTouchNoRegister) {
  // A copy of each channel's compare register, so that a write through a bad channel number would
  // show up in any of them.
  const uint32_t before[] = {TIM1->CCR1, TIM1->CCR2, TIM1->CCR3, TIM1->CCR4, TIM4->CCR3,
                             TIM5->CCR1, TIM5->CCR2, TIM5->CCR3, TIM10->CCR1};
  for (int raw : {9, 10, 200, -1}) {
    const auto ch = static_cast<BSP_PWM_Channel_t>(raw);
    EXPECT_EQ(BSP_PWM_Start(ch), -1) << raw;
    EXPECT_EQ(BSP_PWM_SetComp(ch, 0.5f), -1) << raw;
    EXPECT_EQ(BSP_PWM_Stop(ch), -1) << raw;
  }
  const uint32_t after[] = {TIM1->CCR1, TIM1->CCR2, TIM1->CCR3, TIM1->CCR4, TIM4->CCR3,
                            TIM5->CCR1, TIM5->CCR2, TIM5->CCR3, TIM10->CCR1};
  for (size_t i = 0; i < std::size(before); ++i)
    EXPECT_EQ(after[i], before[i]) << i;
  // A refused start must not have set the motor timer running either.
  EXPECT_FALSE(b.mcu().tim1().counting());
}

TEST_F(Pwm, ANewPeriodIsPickedUpByTheNextCall) {
  TIM4->ARR = 999;  // as the buzzer reprograms TIM4
  // The reload value is read on each call, not remembered from set-up: 0.5 * 1000 = 500, where the
  // old period would give 32768.
  EXPECT_EQ(BSP_PWM_SetComp(BSP_PWM_TIM4_CH3, 0.5f), 0);
  EXPECT_EQ(static_cast<uint32_t>(TIM4->CCR3), 500u);
}

TEST_F(Pwm, HeaterAtFullDutyStaysHighForAllButOneStepOfItsPeriod) {
  EXPECT_EQ(BSP_PWM_SetComp(BSP_PWM_IMU_HEAT_PWM, 1.0f), 0);
  EXPECT_EQ(BSP_PWM_Start(BSP_PWM_IMU_HEAT_PWM), 0);
  b.run_for(5 * kMs);

  const sim::TimChannelView heater = b.mcu().tim10().channel(1);
  ASSERT_TRUE(heater.output_enabled);
  // The bounds below are fractions of the period and would mean nothing if it were 0.
  ASSERT_GT(heater.period_ns, 0u);
  // One step of 65536 is 1/65536 of the period; a compare of 0 would keep the pin low throughout.
  EXPECT_GE(heater.high_ns, heater.period_ns - heater.period_ns / 65536 - 1);
  EXPECT_LT(heater.high_ns, heater.period_ns);
}

TEST_F(Pwm, MotorCompareOf1500GivesA1500usPulseEvery4000us) {
  EXPECT_EQ(BSP_PWM_SetComp(BSP_PWM_MOTOR_OUT1, 0.375f), 0);  // 1500 of 4000 steps
  EXPECT_EQ(BSP_PWM_Start(BSP_PWM_MOTOR_OUT1), 0);
  // 20 ms covers five periods of 4 ms. The timer counts in steps of 1 us, so the compare value is
  // also the pulse width in microseconds.
  b.run_for(20 * kMs);

  const sim::TimChannelView motor1 = b.mcu().tim1().channel(1);
  EXPECT_TRUE(motor1.output_enabled);
  EXPECT_EQ(motor1.period_ns, 4'000'000u);
  EXPECT_EQ(motor1.high_ns, 1'500'000u);
  // The other motors were not started.
  EXPECT_FALSE(b.mcu().tim1().channel(2).output_enabled);

  EXPECT_EQ(BSP_PWM_Stop(BSP_PWM_MOTOR_OUT1), 0);
  EXPECT_FALSE(b.mcu().tim1().channel(1).output_enabled);
}

}  // namespace
