// I2C3: the magnetometer's bus, 400 kHz, reads by DMA; no interrupts of its own.
#include "dma_stream.h"
#include "main.h"

I2C_HandleTypeDef hi2c3;
DMA_HandleTypeDef hdma_i2c3_rx;

extern "C" void MX_I2C3_Init(void) {
  hi2c3.Instance = I2C3;
  hi2c3.Init.ClockSpeed = 400000;
  hi2c3.Init.DutyCycle = I2C_DUTYCYCLE_2;
  hi2c3.Init.OwnAddress1 = 0;
  hi2c3.Init.AddressingMode = I2C_ADDRESSINGMODE_7BIT;
  hi2c3.Init.DualAddressMode = I2C_DUALADDRESS_DISABLE;
  hi2c3.Init.OwnAddress2 = 0;
  hi2c3.Init.GeneralCallMode = I2C_GENERALCALL_DISABLE;
  hi2c3.Init.NoStretchMode = I2C_NOSTRETCH_DISABLE;
  if (HAL_I2C_Init(&hi2c3) != HAL_OK) {
    Error_Handler();
  }
}

extern "C" void HAL_I2C_MspInit(I2C_HandleTypeDef *i2cHandle) {
  if (i2cHandle->Instance != I2C3) return;

  GPIO_InitTypeDef GPIO_InitStruct = {};
  __HAL_RCC_GPIOC_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();

  // PC9: data.
  GPIO_InitStruct.Pin = GPIO_PIN_9;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_OD;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF4_I2C3;
  HAL_GPIO_Init(GPIOC, &GPIO_InitStruct);

  // PA8: clock.
  GPIO_InitStruct.Pin = GPIO_PIN_8;
  HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);

  // The peripheral clock comes after its pins: the lines are released to the bus first.
  __HAL_RCC_I2C3_CLK_ENABLE();

  if (!MX_DMA_StreamInit(&hdma_i2c3_rx, DMA1_Stream2, DMA_CHANNEL_3, DMA_PERIPH_TO_MEMORY)) {
    Error_Handler();
  }
  __HAL_LINKDMA(i2cHandle, hdmarx, hdma_i2c3_rx);
}
