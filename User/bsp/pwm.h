// PWM outputs of the board by name: duty cycles in, compare values out.
#pragma once

#include <stdint.h>

#include "stm32f4xx_hal.h"

// Enumerations have int as their fixed type, so that any value a caller passes is well defined
// and reaches the range checks.

// The order is the board's, not the motors': motor 1 sits at 4, the buzzer at 0.
typedef enum : int {
  BSP_PWM_TIM4_CH3 = 0,
  BSP_PWM_MOTOR_OUT2 = 1,
  BSP_PWM_MOTOR_OUT3 = 2,
  BSP_PWM_MOTOR_OUT4 = 3,
  BSP_PWM_MOTOR_OUT1 = 4,
  BSP_PWM_IMU_HEAT_PWM = 5,
  BSP_PWM_LED_B = 6,
  BSP_PWM_LED_G = 7,
  BSP_PWM_LED_R = 8,
  BSP_PWM_NUM = 9,
  BSP_PWM_ERR = 10,
} BSP_PWM_Channel_t;

typedef struct {
  TIM_HandleTypeDef *tim;
  uint16_t channel;  // TIM_CHANNEL_1 .. TIM_CHANNEL_4
} BSP_PWM_Config_t;

// Starts the channel's output; 0, or -1 for a channel not on the board.
int8_t BSP_PWM_Start(BSP_PWM_Channel_t ch);
// Duty cycle 0..1 (clamped; NaN gives 0) into the channel's compare register, scaled to the
// timer's current period. Works whether the output runs or not; 0, or -1 for a bad channel.
int8_t BSP_PWM_SetComp(BSP_PWM_Channel_t ch, float duty_cycle);
// Stops the channel's output; 0, or -1 for a channel not on the board.
int8_t BSP_PWM_Stop(BSP_PWM_Channel_t ch);
