#include "bsp/pwm.h"

#include <cmath>

#include "main.h"

namespace {

const BSP_PWM_Config_t PWM_Map[BSP_PWM_NUM] = {
    {&htim4, TIM_CHANNEL_3},   // BSP_PWM_TIM4_CH3 (buzzer)
    {&htim1, TIM_CHANNEL_2},   // BSP_PWM_MOTOR_OUT2
    {&htim1, TIM_CHANNEL_3},   // BSP_PWM_MOTOR_OUT3
    {&htim1, TIM_CHANNEL_4},   // BSP_PWM_MOTOR_OUT4
    {&htim1, TIM_CHANNEL_1},   // BSP_PWM_MOTOR_OUT1
    {&htim10, TIM_CHANNEL_1},  // BSP_PWM_IMU_HEAT_PWM
    {&htim5, TIM_CHANNEL_1},   // BSP_PWM_LED_B
    {&htim5, TIM_CHANNEL_2},   // BSP_PWM_LED_G
    {&htim5, TIM_CHANNEL_3},   // BSP_PWM_LED_R
};

bool on_board(BSP_PWM_Channel_t ch) {
  return static_cast<uint32_t>(ch) < BSP_PWM_NUM;
}

// The largest value the timer's compare registers hold. Of the F407's timers only TIM2 and TIM5
// count in 32 bits; this board uses TIM5. The others keep the low 16 bits of what is written.
uint32_t compare_max(const TIM_TypeDef *tim) {
  return tim == TIM5 ? 0xFFFFFFFFu : 0xFFFFu;
}

}  // namespace

int8_t BSP_PWM_Start(BSP_PWM_Channel_t ch) {
  if (!on_board(ch)) return -1;
  HAL_TIM_PWM_Start(PWM_Map[ch].tim, PWM_Map[ch].channel);
  return 0;
}

int8_t BSP_PWM_SetComp(BSP_PWM_Channel_t ch, float duty_cycle) {
  if (!on_board(ch)) return -1;

  // NaN fails both tests and goes on to convert to 0.
  if (duty_cycle > 1.0f) duty_cycle = 1.0f;
  if (duty_cycle < 0.0f) duty_cycle = 0.0f;

  TIM_TypeDef *tim = PWM_Map[ch].tim->Instance;
  // The period is read every time: the buzzer reprograms TIM4 at run time.
  const uint32_t arr = tim->ARR;
  const float scaled = duty_cycle * static_cast<float>(arr + 1u);
  uint32_t pulse = std::isnan(scaled) ? 0u : static_cast<uint32_t>(scaled);
  // Full duty on a 16-bit timer with a 65536-step period is ARR + 1 = 65536, which the register
  // would keep as 0: the output would go low exactly when asked to stay high. Its largest value
  // keeps the output high for all but one step of the period.
  const uint32_t max = compare_max(tim);
  if (pulse > max) pulse = max;

  // Straight into the compare register: this runs four times per control step, and the
  // preloaded compare takes the new value at the next period boundary.
  switch (PWM_Map[ch].channel) {
    case TIM_CHANNEL_1:
      tim->CCR1 = pulse;
      break;
    case TIM_CHANNEL_2:
      tim->CCR2 = pulse;
      break;
    case TIM_CHANNEL_3:
      tim->CCR3 = pulse;
      break;
    case TIM_CHANNEL_4:
      tim->CCR4 = pulse;
      break;
    default:
      break;
  }
  return 0;
}

int8_t BSP_PWM_Stop(BSP_PWM_Channel_t ch) {
  if (!on_board(ch)) return -1;
  HAL_TIM_PWM_Stop(PWM_Map[ch].tim, PWM_Map[ch].channel);
  return 0;
}
