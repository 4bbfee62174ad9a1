#include "bsp/buzzer_pwm.h"

#include <cmath>

#include "main.h"

BSP_BUZZER_Config_t bsp_buzzer_ch = {&htim4, TIM_CHANNEL_3};

namespace {

// 0: neither on nor off requested yet; 1: switched on; 2: switched off.
uint8_t bsp_buzzer_s_flag = 0;

constexpr uint32_t kCountHz = 1000000;  // tones are timed in 1 us counts

struct ToneEntry {
  BSP_BUZZER_USUAL_TONE_t tone;
  uint16_t counts;  // counts per period: 1,000,000 / frequency, rounded down
};

constexpr ToneEntry kTones[] = {
    {BSP_BUZZER_C5, 1912}, {BSP_BUZZER_D5, 1703}, {BSP_BUZZER_E5, 1517}, {BSP_BUZZER_F5, 1432},
    {BSP_BUZZER_G5, 1277}, {BSP_BUZZER_A5, 1136}, {BSP_BUZZER_B5, 1012},
};

void write_compare(uint32_t value) {
  TIM_TypeDef *tim = bsp_buzzer_ch.htim->Instance;
  switch (bsp_buzzer_ch.channel) {
    case TIM_CHANNEL_1:
      tim->CCR1 = value;
      break;
    case TIM_CHANNEL_2:
      tim->CCR2 = value;
      break;
    case TIM_CHANNEL_3:
      tim->CCR3 = value;
      break;
    default:
      tim->CCR4 = value;
      break;
  }
}

// The prescaler that makes the timer count at 1 MHz. The timer divides by PSC + 1.
uint16_t psc_for_1mhz() {
  const int32_t clock = BSP_BUZ_GetTIMxFrequency(bsp_buzzer_ch.htim);
  const uint32_t divider = clock > 0 ? static_cast<uint32_t>(clock) / kCountHz : 1u;
  return static_cast<uint16_t>(divider > 0u ? divider - 1u : 0u);
}

}  // namespace

int32_t BSP_BUZ_GetTIMxFrequency(TIM_HandleTypeDef *htim) {
  if (htim == nullptr || htim->Instance != TIM4) return -1;
  // APB1 timers run at twice the bus clock whenever the APB1 divider is not 1.
  const uint32_t pclk1 = HAL_RCC_GetPCLK1Freq();
  if (pclk1 != SystemCoreClock) return static_cast<int32_t>(2u * pclk1);
  return static_cast<int32_t>(pclk1);
}

int8_t BSP_BUZZER_Start(void) {
  if (HAL_TIM_PWM_Start(bsp_buzzer_ch.htim, bsp_buzzer_ch.channel) != HAL_OK) return -1;
  return 0;
}

int8_t BSP_BUZZER_Stop(void) {
  if (HAL_TIM_PWM_Stop(bsp_buzzer_ch.htim, bsp_buzzer_ch.channel) != HAL_OK) return -1;
  return 0;
}

int8_t BSP_BUZZER_Set_Duty_Cycle(float duty_cycle) {
  if (duty_cycle > 1.0f) return -1;
  // A negative (or NaN) volume is silence rather than a wrapped compare value.
  if (!(duty_cycle >= 0.0f)) duty_cycle = 0.0f;
  const uint32_t arr = bsp_buzzer_ch.htim->Instance->ARR;
  write_compare(static_cast<uint32_t>(static_cast<float>(arr) * duty_cycle));
  return 0;
}

int8_t BSP_BUZZER_Set_Freq(uint16_t psc, uint16_t arr) {
  if (psc == 0u || arr == 0u) return -1;
  BSP_BUZZER_Stop();
  TIM_TypeDef *tim = bsp_buzzer_ch.htim->Instance;
  tim->PSC = psc;
  tim->ARR = arr;
  bsp_buzzer_ch.htim->Init.Period = arr;
  write_compare(static_cast<uint32_t>(static_cast<double>(arr) * 0.5));
  BSP_BUZZER_Start();
  return 0;
}

int8_t BSP_BUZZER_Set(BSP_BUZZER_Status_t s, BSP_BUZZER_USUAL_TONE_t tone, float volume) {
  switch (s) {
    case BSP_BUZZER_ON:
      BSP_BUZZER_Start();
      bsp_buzzer_s_flag = 1;
      for (const ToneEntry &entry : kTones) {
        if (entry.tone == tone) {
          // The timer divides by PSC + 1 and counts ARR + 1 per period: a 1 MHz count and a
          // period of exactly the table's counts give the note, not one 1.2 % flat.
          BSP_BUZZER_Set_Freq(psc_for_1mhz(), static_cast<uint16_t>(entry.counts - 1u));
          BSP_BUZZER_Set_Duty_Cycle(volume);
          return 0;
        }
      }
      return -1;
    case BSP_BUZZER_OFF:
      BSP_BUZZER_Stop();
      bsp_buzzer_s_flag = 2;
      return 0;
    case BSP_BUZZER_TAGGLE:
      if (bsp_buzzer_s_flag == 2) {
        BSP_BUZZER_Start();
        bsp_buzzer_s_flag = 1;
        return 0;
      }
      if (bsp_buzzer_s_flag == 1) {
        BSP_BUZZER_Stop();
        bsp_buzzer_s_flag = 2;
        return 0;
      }
      return -1;
    default:
      return -1;
  }
}

void Buzzer_On(uint16_t freq_hz, uint8_t volume) {
  // A zero frequency has no period (and would divide by zero).
  if (freq_hz == 0u) return;
  const uint32_t n = kCountHz / freq_hz;
  TIM_TypeDef *tim = htim4.Instance;
  // Count at 1 MHz, which the period below assumes; TIM4 starts at 500 kHz.
  tim->PSC = psc_for_1mhz();
  tim->ARR = n - 1u;
  htim4.Init.Period = n - 1u;
  tim->CCR3 = n * volume / 100u;
  HAL_TIM_PWM_Start(&htim4, TIM_CHANNEL_3);
}

void Buzzer_Off(void) {
  HAL_TIM_PWM_Stop(&htim4, TIM_CHANNEL_3);
}
