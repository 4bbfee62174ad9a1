/*
 * Writes the caller's stream, channel and direction plus the fixed settings into the handle, then
 * has the library program the stream registers from it.
 */
#include "dma_stream.h"

bool MX_DMA_StreamInit(DMA_HandleTypeDef *hdma, DMA_Stream_TypeDef *stream, uint32_t channel,
                       uint32_t direction) {
  hdma->Instance = stream;
  hdma->Init.Channel = channel;
  hdma->Init.Direction = direction;
  hdma->Init.PeriphInc = DMA_PINC_DISABLE;
  hdma->Init.MemInc = DMA_MINC_ENABLE;
  hdma->Init.PeriphDataAlignment = DMA_PDATAALIGN_BYTE;
  hdma->Init.MemDataAlignment = DMA_MDATAALIGN_BYTE;
  hdma->Init.Mode = DMA_NORMAL;
  hdma->Init.Priority = DMA_PRIORITY_LOW;
  hdma->Init.FIFOMode = DMA_FIFOMODE_DISABLE;
  // The controller's clock must already run here, since MX_DMA_Init enables it.
  return HAL_DMA_Init(hdma) == HAL_OK;
}
