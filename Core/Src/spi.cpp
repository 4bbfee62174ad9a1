// SPI1: the IMU's bus, master, mode 3, 5.25 MHz, transfers by DMA.
#include "dma_stream.h"
#include "main.h"

SPI_HandleTypeDef hspi1;
DMA_HandleTypeDef hdma_spi1_rx;
DMA_HandleTypeDef hdma_spi1_tx;

// HAL_SPI_Init calls HAL_SPI_MspInit below before it writes the SPI registers, so clock, pins and
// both DMA streams are ready when this returns.
extern "C" void MX_SPI1_Init(void) {
  hspi1.Instance = SPI1;
  hspi1.Init.Mode = SPI_MODE_MASTER;
  hspi1.Init.Direction = SPI_DIRECTION_2LINES;
  hspi1.Init.DataSize = SPI_DATASIZE_8BIT;
  hspi1.Init.CLKPolarity = SPI_POLARITY_HIGH;
  hspi1.Init.CLKPhase = SPI_PHASE_2EDGE;
  // The peripheral drives no select pin: PA4 and PB0 are plain outputs that the code using the bus
  // must switch.
  hspi1.Init.NSS = SPI_NSS_SOFT;
  hspi1.Init.BaudRatePrescaler = SPI_BAUDRATEPRESCALER_16;  // 84 MHz / 16
  hspi1.Init.FirstBit = SPI_FIRSTBIT_MSB;
  hspi1.Init.TIMode = SPI_TIMODE_DISABLE;
  hspi1.Init.CRCCalculation = SPI_CRCCALCULATION_DISABLE;
  hspi1.Init.CRCPolynomial = 10;
  if (HAL_SPI_Init(&hspi1) != HAL_OK) {
    Error_Handler();
  }
}

extern "C" void HAL_SPI_MspInit(SPI_HandleTypeDef *spiHandle) {
  if (spiHandle->Instance != SPI1) return;

  GPIO_InitTypeDef GPIO_InitStruct = {};
  __HAL_RCC_SPI1_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();

  // PA7: MOSI.
  GPIO_InitStruct.Pin = GPIO_PIN_7;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_PULLUP;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF5_SPI1;
  HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);

  // PB3: clock, PB4: MISO.
  GPIO_InitStruct.Pin = GPIO_PIN_3 | GPIO_PIN_4;
  // Only the pin mask changes; mode, pull, speed and alternate function carry over from PA7. PB3
  // and PB4 are JTAG pins after reset, so this ends JTAG debugging, while SWD stays usable.
  HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);

  if (!MX_DMA_StreamInit(&hdma_spi1_rx, DMA2_Stream2, DMA_CHANNEL_3, DMA_PERIPH_TO_MEMORY)) {
    Error_Handler();
  }
  // Links both ways: the SPI handle finds its stream, and the stream's interrupt finds the SPI
  // handle.
  __HAL_LINKDMA(spiHandle, hdmarx, hdma_spi1_rx);

  if (!MX_DMA_StreamInit(&hdma_spi1_tx, DMA2_Stream3, DMA_CHANNEL_3, DMA_MEMORY_TO_PERIPH)) {
    Error_Handler();
  }
  __HAL_LINKDMA(spiHandle, hdmatx, hdma_spi1_tx);
}
