// Exception and interrupt handlers of the board, as the vector table names them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void Reset_Handler(void);
void Default_Handler(void);
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void SysTick_Handler(void);
void EXTI3_IRQHandler(void);
void EXTI4_IRQHandler(void);
void EXTI9_5_IRQHandler(void);
void DMA1_Stream1_IRQHandler(void);
void DMA1_Stream2_IRQHandler(void);
void DMA2_Stream1_IRQHandler(void);
void DMA2_Stream2_IRQHandler(void);
void DMA2_Stream3_IRQHandler(void);
void DMA2_Stream6_IRQHandler(void);
void USART6_IRQHandler(void);

// The vector table: entry 0 the initial main stack pointer, then 15 system exceptions and 82
// peripheral interrupts.
#define VECTOR_TABLE_WORDS 98
extern void (*const g_pfnVectors[VECTOR_TABLE_WORDS])(void);

#ifdef __cplusplus
}
#endif
