// Common definitions of the peripheral library: status codes, handle locks, helper macros.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stm32f4xx.h"

#ifdef __cplusplus
extern "C" {
#endif

// HAL_OK is zero and the other codes are nonzero, so a plain truth test on a status means "did not
// succeed".
typedef enum {
  HAL_OK = 0x00U,
  HAL_ERROR = 0x01U,
  HAL_BUSY = 0x02U,
  HAL_TIMEOUT = 0x03U
} HAL_StatusTypeDef;

typedef enum { HAL_UNLOCKED = 0x00U, HAL_LOCKED = 0x01U } HAL_LockTypeDef;

#define HAL_MAX_DELAY 0xFFFFFFFFU

#ifndef UNUSED
#define UNUSED(X) (void)(X)
#endif

#ifndef __weak
#define __weak __attribute__((weak))
#endif
#ifndef __packed
#define __packed __attribute__((__packed__))
#endif
#ifndef __ALIGN_BEGIN
#define __ALIGN_BEGIN
#endif
#ifndef __ALIGN_END
#define __ALIGN_END __attribute__((aligned(4)))
#endif

// With a mask of several bits, SET needs all of them set and CLR needs all of them clear. A
// register value of 0x1 tested against mask 0x3 therefore fails both tests, so one is not the
// negation of the other.
#define HAL_IS_BIT_SET(REG, BIT) (((REG) & (BIT)) == (BIT))
#define HAL_IS_BIT_CLR(REG, BIT) (((REG) & (BIT)) == 0U)

// Links a DMA handle to a peripheral handle in both directions.
#define __HAL_LINKDMA(__HANDLE__, __PPP_DMA_FIELD__, __DMA_HANDLE__) \
  do {                                                               \
    (__HANDLE__)->__PPP_DMA_FIELD__ = &(__DMA_HANDLE__);             \
    (__DMA_HANDLE__).Parent = (__HANDLE__);                          \
  } while (0U)

#define __HAL_RESET_HANDLE_STATE(__HANDLE__) ((__HANDLE__)->State = 0U)

// The return leaves the function that uses the macro, so that function must return
// HAL_StatusTypeDef and should take the lock before it changes anything.
#define __HAL_LOCK(__HANDLE__)              \
  do {                                      \
    if ((__HANDLE__)->Lock == HAL_LOCKED) { \
      return HAL_BUSY;                      \
    } else {                                \
      (__HANDLE__)->Lock = HAL_LOCKED;      \
    }                                       \
  } while (0U)

// Each path out after a successful __HAL_LOCK has to pass here, or the next locked call on the
// handle returns HAL_BUSY.
#define __HAL_UNLOCK(__HANDLE__)       \
  do {                                 \
    (__HANDLE__)->Lock = HAL_UNLOCKED; \
  } while (0U)

#ifdef __cplusplus
}
#endif
