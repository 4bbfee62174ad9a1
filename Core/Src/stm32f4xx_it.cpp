// Exception and interrupt handlers: faults stop where they are; peripheral events go into the
// library, which ends in the board layer's callbacks; the system timer serves both the library's
// millisecond tick and, once the scheduler runs, the kernel tick.
#include "stm32f4xx_it.h"

#include "FreeRTOS.h"
#include "bsp/uart.h"
#include "main.h"
#include "task.h"

// Faults are not recoverable here: stay in the handler, where the cause can still be inspected.
extern "C" void NMI_Handler(void) {
  while (1) {
    __NOP();
  }
}

extern "C" void HardFault_Handler(void) {
  while (1) {
    __NOP();
  }
}

extern "C" void MemManage_Handler(void) {
  while (1) {
    __NOP();
  }
}

extern "C" void BusFault_Handler(void) {
  while (1) {
    __NOP();
  }
}

extern "C" void UsageFault_Handler(void) {
  while (1) {
    __NOP();
  }
}

extern "C" void DebugMon_Handler(void) {}

extern "C" void SysTick_Handler(void) {
  HAL_IncTick();
  // Before the scheduler starts the kernel has no tick to advance: its count must stay 0 so that
  // the first thread starts at tick 0.
  if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
    xPortSysTickHandler();
  }
}

// Magnetometer data ready, PG3.
extern "C" void EXTI3_IRQHandler(void) {
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_3);
}

// Accelerometer data ready, PC4.
extern "C" void EXTI4_IRQHandler(void) {
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_4);
}

// Lines 5 to 9 share this vector, but only pin 5 (gyroscope data ready, PC5) is ours.
extern "C" void EXTI9_5_IRQHandler(void) {
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_5);
}

// Receiver bytes.
extern "C" void DMA1_Stream1_IRQHandler(void) {
  HAL_DMA_IRQHandler(&hdma_usart3_rx);
}

extern "C" void DMA1_Stream2_IRQHandler(void) {
  HAL_DMA_IRQHandler(&hdma_i2c3_rx);
}

extern "C" void DMA2_Stream1_IRQHandler(void) {
  HAL_DMA_IRQHandler(&hdma_usart6_rx);
}

// IMU reads.
extern "C" void DMA2_Stream2_IRQHandler(void) {
  HAL_DMA_IRQHandler(&hdma_spi1_rx);
}

extern "C" void DMA2_Stream3_IRQHandler(void) {
  HAL_DMA_IRQHandler(&hdma_spi1_tx);
}

extern "C" void DMA2_Stream6_IRQHandler(void) {
  HAL_DMA_IRQHandler(&hdma_usart6_tx);
}

extern "C" void USART6_IRQHandler(void) {
  HAL_UART_IRQHandler(&huart6);
  BSP_UART_IRQHandler(&huart6);
}
