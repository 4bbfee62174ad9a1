// PWM timers: TIM1 the four motors (250 Hz, 1 us steps), TIM4 the buzzer, TIM5 the RGB LED,
// TIM10 the IMU heater. Every channel starts at compare 0 in PWM mode 1 and no output runs
// until the board layer starts it.
#include "main.h"

// Static storage leaves the handles zeroed, which the library reads as its reset state; that state
// makes the first init call run the matching MspInit call-back below.
TIM_HandleTypeDef htim1;
TIM_HandleTypeDef htim4;
TIM_HandleTypeDef htim5;
TIM_HandleTypeDef htim10;

namespace {

// Fills the handle only; the library init that follows writes the registers. Prescaler and period
// are each one less than the wanted count: 167 divides the clock by 168, 0 leaves it undivided,
// and 3999 makes a cycle of 4000 counts.
void base_settings(TIM_HandleTypeDef *htim, TIM_TypeDef *instance, uint32_t prescaler,
                   uint32_t period) {
  htim->Instance = instance;
  htim->Init.Prescaler = prescaler;
  htim->Init.CounterMode = TIM_COUNTERMODE_UP;
  htim->Init.Period = period;
  htim->Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
  htim->Init.RepetitionCounter = 0;
  // Without preload, a new period takes effect at once instead of at the end of the running cycle.
  htim->Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
}

void master_off(TIM_HandleTypeDef *htim) {
  TIM_MasterConfigTypeDef sMasterConfig = {};
  sMasterConfig.MasterOutputTrigger = TIM_TRGO_RESET;
  sMasterConfig.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
  if (HAL_TIMEx_MasterConfigSynchronization(htim, &sMasterConfig) != HAL_OK) {
    Error_Handler();
  }
}

// In PWM mode 1 the output is high while the counter is below the compare value, so compare 0
// holds it low. On TIM1, compare 1000 gives 1 ms high in a 4 ms cycle, and 4000 or more never goes
// low.
void pwm_channel(TIM_HandleTypeDef *htim, uint32_t channel) {
  TIM_OC_InitTypeDef sConfigOC = {};
  sConfigOC.OCMode = TIM_OCMODE_PWM1;
  sConfigOC.Pulse = 0;
  sConfigOC.OCPolarity = TIM_OCPOLARITY_HIGH;
  sConfigOC.OCNPolarity = TIM_OCNPOLARITY_HIGH;
  sConfigOC.OCFastMode = TIM_OCFAST_DISABLE;
  // The idle states and the complementary polarity matter only for TIM1, the one timer here with
  // complementary outputs.
  sConfigOC.OCIdleState = TIM_OCIDLESTATE_RESET;
  sConfigOC.OCNIdleState = TIM_OCNIDLESTATE_RESET;
  if (HAL_TIM_PWM_ConfigChannel(htim, &sConfigOC, channel) != HAL_OK) {
    Error_Handler();
  }
}

void timer_pins(GPIO_TypeDef *port, uint16_t pins, uint32_t pull, uint32_t speed,
                uint8_t alternate) {
  GPIO_InitTypeDef GPIO_InitStruct = {};
  GPIO_InitStruct.Pin = pins;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = pull;
  GPIO_InitStruct.Speed = speed;
  GPIO_InitStruct.Alternate = alternate;
  HAL_GPIO_Init(port, &GPIO_InitStruct);
}

}  // namespace

// 168 MHz / 168 = 1 MHz count, 4000 counts: 250 Hz with 1 us per step.
extern "C" void MX_TIM1_Init(void) {
  base_settings(&htim1, TIM1, 167, 3999);
  if (HAL_TIM_PWM_Init(&htim1) != HAL_OK) {
    Error_Handler();
  }
  master_off(&htim1);
  pwm_channel(&htim1, TIM_CHANNEL_1);
  pwm_channel(&htim1, TIM_CHANNEL_2);
  pwm_channel(&htim1, TIM_CHANNEL_3);
  pwm_channel(&htim1, TIM_CHANNEL_4);

  TIM_BreakDeadTimeConfigTypeDef sBreakDeadTimeConfig = {};
  sBreakDeadTimeConfig.OffStateRunMode = TIM_OSSR_DISABLE;
  sBreakDeadTimeConfig.OffStateIDLEMode = TIM_OSSI_DISABLE;
  sBreakDeadTimeConfig.LockLevel = TIM_LOCKLEVEL_OFF;
  sBreakDeadTimeConfig.DeadTime = 0;
  sBreakDeadTimeConfig.BreakState = TIM_BREAK_DISABLE;
  sBreakDeadTimeConfig.BreakPolarity = TIM_BREAKPOLARITY_HIGH;
  // Hardware does not switch the main output on at an update event; starting a PWM channel through
  // the library does.
  sBreakDeadTimeConfig.AutomaticOutput = TIM_AUTOMATICOUTPUT_DISABLE;
  if (HAL_TIMEx_ConfigBreakDeadTime(&htim1, &sBreakDeadTimeConfig) != HAL_OK) {
    Error_Handler();
  }
  // The library does not call this function itself, so each timer's init must. It comes last so
  // that the pins reach the timer only once its channels are set.
  HAL_TIM_MspPostInit(&htim1);
}

// 84 MHz / 168 = 500 kHz, 65536 counts: about 7.6 Hz until the buzzer sets a tone.
extern "C" void MX_TIM4_Init(void) {
  base_settings(&htim4, TIM4, 167, 65535);
  if (HAL_TIM_PWM_Init(&htim4) != HAL_OK) {
    Error_Handler();
  }
  master_off(&htim4);
  pwm_channel(&htim4, TIM_CHANNEL_3);
  HAL_TIM_MspPostInit(&htim4);
}

// 84 MHz, 65536 counts: about 1.28 kHz.
extern "C" void MX_TIM5_Init(void) {
  base_settings(&htim5, TIM5, 0, 65535);
  if (HAL_TIM_PWM_Init(&htim5) != HAL_OK) {
    Error_Handler();
  }
  master_off(&htim5);
  pwm_channel(&htim5, TIM_CHANNEL_1);
  pwm_channel(&htim5, TIM_CHANNEL_2);
  pwm_channel(&htim5, TIM_CHANNEL_3);
  HAL_TIM_MspPostInit(&htim5);
}

// 168 MHz, 65536 counts: about 2.56 kHz.
extern "C" void MX_TIM10_Init(void) {
  base_settings(&htim10, TIM10, 0, 65535);
  // This call must stay ahead of the PWM init: it runs HAL_TIM_Base_MspInit, which turns on the
  // TIM10 clock. It also leaves the handle ready, so HAL_TIM_PWM_Init skips its own call-back,
  // which has no TIM10 branch.
  if (HAL_TIM_Base_Init(&htim10) != HAL_OK) {
    Error_Handler();
  }
  if (HAL_TIM_PWM_Init(&htim10) != HAL_OK) {
    Error_Handler();
  }
  pwm_channel(&htim10, TIM_CHANNEL_1);
  HAL_TIM_MspPostInit(&htim10);
}

// Runs inside HAL_TIM_PWM_Init before the timer registers are written; writes to an unclocked
// timer would be lost.
extern "C" void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef *tim_pwmHandle) {
  if (tim_pwmHandle->Instance == TIM1) {
    __HAL_RCC_TIM1_CLK_ENABLE();
  } else if (tim_pwmHandle->Instance == TIM4) {
    __HAL_RCC_TIM4_CLK_ENABLE();
  } else if (tim_pwmHandle->Instance == TIM5) {
    __HAL_RCC_TIM5_CLK_ENABLE();
  }
}

extern "C" void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *tim_baseHandle) {
  if (tim_baseHandle->Instance == TIM10) {
    __HAL_RCC_TIM10_CLK_ENABLE();
  }
}

// MX_GPIO_Init has already enabled these port clocks; enabling them again changes nothing and
// keeps this function independent of that order.
extern "C" void HAL_TIM_MspPostInit(TIM_HandleTypeDef *timHandle) {
  if (timHandle->Instance == TIM1) {
    __HAL_RCC_GPIOE_CLK_ENABLE();
    // PE9, PE11, PE13, PE14: motors 1 to 4.
    timer_pins(GPIOE, GPIO_PIN_9 | GPIO_PIN_11 | GPIO_PIN_13 | GPIO_PIN_14, GPIO_NOPULL,
               GPIO_SPEED_FREQ_HIGH, GPIO_AF1_TIM1);
  } else if (timHandle->Instance == TIM4) {
    __HAL_RCC_GPIOD_CLK_ENABLE();
    // PD14: buzzer.
    timer_pins(GPIOD, GPIO_PIN_14, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW, GPIO_AF2_TIM4);
  } else if (timHandle->Instance == TIM5) {
    __HAL_RCC_GPIOH_CLK_ENABLE();
    // PH10, PH11, PH12: blue, green, red.
    timer_pins(GPIOH, GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_12, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW,
               GPIO_AF2_TIM5);
  } else if (timHandle->Instance == TIM10) {
    __HAL_RCC_GPIOF_CLK_ENABLE();
    // PF6: IMU heater, pulled down so it stays off while the pin floats.
    timer_pins(GPIOF, GPIO_PIN_6, GPIO_PULLDOWN, GPIO_SPEED_FREQ_HIGH, GPIO_AF3_TIM10);
  }
}
