// USART3 (radio receiver, 100000 baud, reception by DMA) and USART6 (telemetry link, 115200 baud,
// both directions by DMA plus its own interrupt).
#include "dma_stream.h"
#include "main.h"

UART_HandleTypeDef huart3;
UART_HandleTypeDef huart6;
DMA_HandleTypeDef hdma_usart3_rx;
DMA_HandleTypeDef hdma_usart6_rx;
DMA_HandleTypeDef hdma_usart6_tx;

namespace {

// HAL_UART_Init runs HAL_UART_MspInit first, so pins and DMA streams are set before the baud rate
// is programmed. With 16-fold oversampling, USART3 divides 42 MHz by 420 for exactly 100000 baud;
// USART6 divides 84 MHz by 729 for about 115226, some 0.02 % fast.
void uart_init(UART_HandleTypeDef *huart, USART_TypeDef *instance, uint32_t baud) {
  huart->Instance = instance;
  huart->Init.BaudRate = baud;
  huart->Init.WordLength = UART_WORDLENGTH_8B;
  huart->Init.StopBits = UART_STOPBITS_1;
  huart->Init.Parity = UART_PARITY_NONE;
  huart->Init.Mode = UART_MODE_TX_RX;
  huart->Init.HwFlowCtl = UART_HWCONTROL_NONE;
  huart->Init.OverSampling = UART_OVERSAMPLING_16;
  if (HAL_UART_Init(huart) != HAL_OK) {
    Error_Handler();
  }
}

void uart_pins(GPIO_TypeDef *port, uint16_t pins, uint8_t alternate) {
  GPIO_InitTypeDef GPIO_InitStruct = {};
  GPIO_InitStruct.Pin = pins;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = alternate;
  HAL_GPIO_Init(port, &GPIO_InitStruct);
}

}  // namespace

extern "C" void MX_USART3_UART_Init(void) {
  uart_init(&huart3, USART3, 100000);
}

extern "C" void MX_USART6_UART_Init(void) {
  uart_init(&huart6, USART6, 115200);
}

extern "C" void HAL_UART_MspInit(UART_HandleTypeDef *uartHandle) {
  if (uartHandle->Instance == USART3) {
    __HAL_RCC_USART3_CLK_ENABLE();
    __HAL_RCC_GPIOC_CLK_ENABLE();
    // PC10: transmit, PC11: receive.
    uart_pins(GPIOC, GPIO_PIN_10 | GPIO_PIN_11, GPIO_AF7_USART3);

    // The stream must match the handler: DMA1_Stream1_IRQHandler serves this handle, so moving to
    // another stream means changing that handler and the interrupt enable in MX_DMA_Init too.
    if (!MX_DMA_StreamInit(&hdma_usart3_rx, DMA1_Stream1, DMA_CHANNEL_4, DMA_PERIPH_TO_MEMORY)) {
      Error_Handler();
    }
    // USART3 gets no interrupt of its own, and its vector leads to Default_Handler; enabling it
    // without adding a handler would stop the board.
    __HAL_LINKDMA(uartHandle, hdmarx, hdma_usart3_rx);
  } else if (uartHandle->Instance == USART6) {
    __HAL_RCC_USART6_CLK_ENABLE();
    __HAL_RCC_GPIOG_CLK_ENABLE();
    // PG14: transmit, PG9: receive.
    uart_pins(GPIOG, GPIO_PIN_14 | GPIO_PIN_9, GPIO_AF8_USART6);

    if (!MX_DMA_StreamInit(&hdma_usart6_rx, DMA2_Stream1, DMA_CHANNEL_5, DMA_PERIPH_TO_MEMORY)) {
      Error_Handler();
    }
    __HAL_LINKDMA(uartHandle, hdmarx, hdma_usart6_rx);

    if (!MX_DMA_StreamInit(&hdma_usart6_tx, DMA2_Stream6, DMA_CHANNEL_5, DMA_MEMORY_TO_PERIPH)) {
      Error_Handler();
    }
    __HAL_LINKDMA(uartHandle, hdmatx, hdma_usart6_tx);

    HAL_NVIC_SetPriority(USART6_IRQn, 5, 0);
    // DMA transmission needs this interrupt as well: the library reports a send as finished only
    // when the UART signals that the last byte has left the wire.
    HAL_NVIC_EnableIRQ(USART6_IRQn);
  }
}
