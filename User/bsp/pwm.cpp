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
  const uint32_t pulse = std::isnan(scaled) ? 0u : static_cast<uint32_t>(scaled);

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
