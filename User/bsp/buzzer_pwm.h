// The passive buzzer on TIM4 channel 3 (PD14): tones as square waves, pitch from prescaler and
// auto-reload, volume as duty cycle. Meant for one calling thread; it takes no lock.
#pragma once

#include <stdint.h>

#include "stm32f4xx_hal.h"

typedef struct {
  TIM_HandleTypeDef *htim;
  uint32_t channel;  // TIM_CHANNEL_1..3; any other value means channel 4
} BSP_BUZZER_Config_t;

typedef enum : int {
  BSP_BUZZER_ON = 0,
  BSP_BUZZER_OFF = 1,
  BSP_BUZZER_TAGGLE = 2,  // toggle
} BSP_BUZZER_Status_t;

// Each value is the note's frequency in Hz.
typedef enum : int {
  BSP_BUZZER_C5 = 523,
  BSP_BUZZER_D5 = 587,
  BSP_BUZZER_E5 = 659,
  BSP_BUZZER_F5 = 698,
  BSP_BUZZER_G5 = 783,
  BSP_BUZZER_A5 = 880,
  BSP_BUZZER_B5 = 988,
} BSP_BUZZER_USUAL_TONE_t;

extern BSP_BUZZER_Config_t bsp_buzzer_ch;

// The timer's input clock in Hz (84 MHz for TIM4 here); -1 for any timer but TIM4.
int32_t BSP_BUZ_GetTIMxFrequency(TIM_HandleTypeDef *htim);
// Output on / off; 0, or -1 if the library fails.
int8_t BSP_BUZZER_Start(void);
int8_t BSP_BUZZER_Stop(void);
// Compare value = ARR x duty (negative and NaN give 0); -1 for a duty cycle above 1.
int8_t BSP_BUZZER_Set_Duty_Cycle(float duty_cycle);
// Raw prescaler and auto-reload at 50 % duty, restarting the output; -1 if either is 0.
int8_t BSP_BUZZER_Set_Freq(uint16_t psc, uint16_t arr);
// Note-level control: on with a tone of the table at `volume` (0..1), off, or toggle (refused
// until on or off was requested once). The tone sounds at its nominal frequency within the
// 1 us resolution of the period. 0, or -1 for an unknown tone or state.
int8_t BSP_BUZZER_Set(BSP_BUZZER_Status_t s, BSP_BUZZER_USUAL_TONE_t tone, float volume);
// Raw tone at `freq_hz` (0 is ignored; below 16 Hz the period does not fit the 16-bit timer),
// volume in percent (above 100 keeps the output high).
void Buzzer_On(uint16_t freq_hz, uint8_t volume);
void Buzzer_Off(void);
