// The one stream set-up every DMA user of this board shares: peripheral address fixed, memory
// address incremented, bytes on both sides, one-shot (not circular), low priority, FIFO off.
#pragma once

#include "stm32f4xx_hal.h"

// Fills `hdma` for `stream` and `channel` in `direction` and initialises it; false when the
// library refuses.
bool MX_DMA_StreamInit(DMA_HandleTypeDef *hdma, DMA_Stream_TypeDef *stream, uint32_t channel,
                       uint32_t direction);
