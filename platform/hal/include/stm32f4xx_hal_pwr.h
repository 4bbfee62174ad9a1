// Power control: regulator voltage scaling.
#pragma once

#include "stm32f4xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

// Changes just the VOS bit of PWR->CR to pick the regulator scale, then reads it back through a
// volatile local so the write has landed before the next statement runs.
#define PWR_REGULATOR_VOLTAGE_SCALE1 PWR_CR_VOS   // up to 168 MHz
#define PWR_REGULATOR_VOLTAGE_SCALE2 0x00000000U  // up to 144 MHz

#define __HAL_PWR_VOLTAGESCALING_CONFIG(__REGULATOR__) \
  do {                                                 \
    __IO uint32_t tmpreg = 0x00U;                      \
    MODIFY_REG(PWR->CR, PWR_CR_VOS, (__REGULATOR__));  \
    tmpreg = READ_BIT(PWR->CR, PWR_CR_VOS);            \
    UNUSED(tmpreg);                                    \
  } while (0U)

#ifdef __cplusplus
}
#endif
