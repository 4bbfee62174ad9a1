// Board bring-up: the peripheral handles, the set-up functions main runs in order, and the stop
// for a failed set-up step.
#pragma once

#include "stm32f4xx_hal.h"

// Peripheral and DMA stream handles, filled by the MX_*_Init functions and their call-backs.
extern SPI_HandleTypeDef hspi1;
extern I2C_HandleTypeDef hi2c3;
extern UART_HandleTypeDef huart3;
extern UART_HandleTypeDef huart6;
extern TIM_HandleTypeDef htim1;
extern TIM_HandleTypeDef htim4;
extern TIM_HandleTypeDef htim5;
extern TIM_HandleTypeDef htim10;
extern DMA_HandleTypeDef hdma_spi1_rx;
extern DMA_HandleTypeDef hdma_spi1_tx;
extern DMA_HandleTypeDef hdma_i2c3_rx;
extern DMA_HandleTypeDef hdma_usart3_rx;
extern DMA_HandleTypeDef hdma_usart6_rx;
extern DMA_HandleTypeDef hdma_usart6_tx;

#ifdef __cplusplus
extern "C" {
#endif

// Masks every interrupt and stops for good: the board keeps its outputs at their last state.
void Error_Handler(void);
void SystemClock_Config(void);

void MX_GPIO_Init(void);
void MX_DMA_Init(void);
void MX_I2C3_Init(void);
void MX_TIM1_Init(void);
void MX_TIM4_Init(void);
void MX_TIM5_Init(void);
void MX_TIM10_Init(void);
void MX_SPI1_Init(void);
void MX_USART6_UART_Init(void);
void MX_USART3_UART_Init(void);
// Timer output pins, set after a timer's channels are configured.
void HAL_TIM_MspPostInit(TIM_HandleTypeDef *htim);

// Kernel hook-up: creates the default and start-up threads (between kernel init and start).
void MX_FREERTOS_Init(void);

#ifdef __cplusplus
}
#endif
