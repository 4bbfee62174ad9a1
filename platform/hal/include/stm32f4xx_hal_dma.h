// DMA streams.
#pragma once

#include "stm32f4xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

// Describes a DMA stream to the driver calls. The caller's settings sit in a handle beside the
// stream's register pointer, state, error bits and callbacks, and each driver function takes that
// handle. Callbacks receive the same handle, and its Parent pointer leads back to the peripheral
// being served. The constants are already shifted to their register positions, so settings combine
// with a plain OR.
typedef struct {
  uint32_t Channel;
  uint32_t Direction;
  uint32_t PeriphInc;
  uint32_t MemInc;
  uint32_t PeriphDataAlignment;
  uint32_t MemDataAlignment;
  uint32_t Mode;
  uint32_t Priority;
  // The FIFO settings belong together: with the FIFO off the stream works in direct mode, where
  // the threshold has no effect and bursts must be single.
  uint32_t FIFOMode;
  uint32_t FIFOThreshold;
  uint32_t MemBurst;
  uint32_t PeriphBurst;
} DMA_InitTypeDef;

typedef enum {
  HAL_DMA_STATE_RESET = 0x00U,
  HAL_DMA_STATE_READY = 0x01U,
  HAL_DMA_STATE_BUSY = 0x02U,
  HAL_DMA_STATE_TIMEOUT = 0x03U,
  HAL_DMA_STATE_ERROR = 0x04U,
  HAL_DMA_STATE_ABORT = 0x05U
} HAL_DMA_StateTypeDef;

typedef enum {
  HAL_DMA_FULL_TRANSFER = 0x00U,
  HAL_DMA_HALF_TRANSFER = 0x01U
} HAL_DMA_LevelCompleteTypeDef;

typedef struct __DMA_HandleTypeDef {
  DMA_Stream_TypeDef *Instance;
  DMA_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  // Volatile because interrupt code can change it while the main program is polling.
  __IO HAL_DMA_StateTypeDef State;
  void *Parent;  // the peripheral handle that owns the stream
  void (*XferCpltCallback)(struct __DMA_HandleTypeDef *hdma);
  void (*XferHalfCpltCallback)(struct __DMA_HandleTypeDef *hdma);
  void (*XferM1CpltCallback)(struct __DMA_HandleTypeDef *hdma);
  void (*XferM1HalfCpltCallback)(struct __DMA_HandleTypeDef *hdma);
  void (*XferErrorCallback)(struct __DMA_HandleTypeDef *hdma);
  void (*XferAbortCallback)(struct __DMA_HandleTypeDef *hdma);
  __IO uint32_t ErrorCode;
  uint32_t StreamBaseAddress;
  uint32_t StreamIndex;
} DMA_HandleTypeDef;

#define HAL_DMA_ERROR_NONE 0x00000000U
// Errors are separate bits, so several can be held at once: transfer and FIFO errors together read
// 0x3. Test with &, not ==.
#define HAL_DMA_ERROR_TE 0x00000001U
#define HAL_DMA_ERROR_FE 0x00000002U
#define HAL_DMA_ERROR_DME 0x00000004U
#define HAL_DMA_ERROR_TIMEOUT 0x00000020U
#define HAL_DMA_ERROR_PARAM 0x00000040U
#define HAL_DMA_ERROR_NO_XFER 0x00000080U
#define HAL_DMA_ERROR_NOT_SUPPORTED 0x00000100U

#define DMA_CHANNEL_0 0x00000000U
#define DMA_CHANNEL_1 0x02000000U
#define DMA_CHANNEL_2 0x04000000U
#define DMA_CHANNEL_3 0x06000000U
#define DMA_CHANNEL_4 0x08000000U
// Channel n is n << 25, so channel 5 is 0x0A000000. It selects which peripheral request drives the
// stream.
#define DMA_CHANNEL_5 0x0A000000U
#define DMA_CHANNEL_6 0x0C000000U
#define DMA_CHANNEL_7 0x0E000000U

#define DMA_PERIPH_TO_MEMORY 0x00000000U
#define DMA_MEMORY_TO_PERIPH 0x00000040U
#define DMA_MEMORY_TO_MEMORY 0x00000080U

#define DMA_PINC_ENABLE 0x00000200U
#define DMA_PINC_DISABLE 0x00000000U
#define DMA_MINC_ENABLE 0x00000400U
#define DMA_MINC_DISABLE 0x00000000U

#define DMA_PDATAALIGN_BYTE 0x00000000U
#define DMA_PDATAALIGN_HALFWORD 0x00000800U
#define DMA_PDATAALIGN_WORD 0x00001000U
#define DMA_MDATAALIGN_BYTE 0x00000000U
#define DMA_MDATAALIGN_HALFWORD 0x00002000U
#define DMA_MDATAALIGN_WORD 0x00004000U

#define DMA_NORMAL 0x00000000U
#define DMA_CIRCULAR 0x00000100U
#define DMA_PFCTRL 0x00000020U

#define DMA_PRIORITY_LOW 0x00000000U
#define DMA_PRIORITY_MEDIUM 0x00010000U
#define DMA_PRIORITY_HIGH 0x00020000U
#define DMA_PRIORITY_VERY_HIGH 0x00030000U

#define DMA_FIFOMODE_DISABLE 0x00000000U
#define DMA_FIFOMODE_ENABLE 0x00000004U
#define DMA_FIFO_THRESHOLD_1QUARTERFULL 0x00000000U
#define DMA_FIFO_THRESHOLD_HALFFULL 0x00000001U
#define DMA_FIFO_THRESHOLD_3QUARTERSFULL 0x00000002U
#define DMA_FIFO_THRESHOLD_FULL 0x00000003U

#define DMA_MBURST_SINGLE 0x00000000U
// Memory bursts start at bit 23 and peripheral bursts at bit 21, so the two sets can't be swapped.
#define DMA_MBURST_INC4 0x00800000U
#define DMA_MBURST_INC8 0x01000000U
#define DMA_MBURST_INC16 0x01800000U
#define DMA_PBURST_SINGLE 0x00000000U
#define DMA_PBURST_INC4 0x00200000U
#define DMA_PBURST_INC8 0x00400000U
#define DMA_PBURST_INC16 0x00600000U

#define DMA_IT_TC DMA_SxCR_TCIE
#define DMA_IT_HT DMA_SxCR_HTIE
#define DMA_IT_TE DMA_SxCR_TEIE
#define DMA_IT_DME DMA_SxCR_DMEIE

#define __HAL_DMA_ENABLE(__HANDLE__) ((__HANDLE__)->Instance->CR |= DMA_SxCR_EN)
// Clearing EN is a request. The stream finishes its current item first, so wait until EN reads 0
// before changing its settings.
#define __HAL_DMA_DISABLE(__HANDLE__) ((__HANDLE__)->Instance->CR &= ~DMA_SxCR_EN)
// Counts items still to move, not those done. With 64 requested and 24 left, 64 - 24 = 40 have
// been transferred.
#define __HAL_DMA_GET_COUNTER(__HANDLE__) ((__HANDLE__)->Instance->NDTR)
#define __HAL_DMA_ENABLE_IT(__HANDLE__, __INTERRUPT__) \
  ((__HANDLE__)->Instance->CR |= (__INTERRUPT__))
#define __HAL_DMA_DISABLE_IT(__HANDLE__, __INTERRUPT__) \
  ((__HANDLE__)->Instance->CR &= ~(__INTERRUPT__))

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef *hdma);
HAL_StatusTypeDef HAL_DMA_DeInit(DMA_HandleTypeDef *hdma);
HAL_StatusTypeDef HAL_DMA_Abort(DMA_HandleTypeDef *hdma);
HAL_StatusTypeDef HAL_DMA_Abort_IT(DMA_HandleTypeDef *hdma);
void HAL_DMA_IRQHandler(DMA_HandleTypeDef *hdma);
HAL_DMA_StateTypeDef HAL_DMA_GetState(DMA_HandleTypeDef *hdma);
uint32_t HAL_DMA_GetError(DMA_HandleTypeDef *hdma);

#ifdef __cplusplus
}
#endif
