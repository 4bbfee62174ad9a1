// Library-level set-up called back by HAL_Init.
#include "main.h"

extern "C" void HAL_MspInit(void) {
  __HAL_RCC_SYSCFG_CLK_ENABLE();
  __HAL_RCC_PWR_CLK_ENABLE();
  // The kernel's context switch runs at the lowest priority, below every peripheral interrupt.
  HAL_NVIC_SetPriority(PendSV_IRQn, 15, 0);
}
