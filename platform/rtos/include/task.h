// Native kernel calls of the host kernel, by their FreeRTOS names.
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tskTaskControlBlock;
typedef struct tskTaskControlBlock *TaskHandle_t;

#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
BaseType_t xTaskGetSchedulerState(void);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);

// The kernel's tick, called from the firmware's SysTick handler once the scheduler has started.
void xPortSysTickHandler(void);
// The kernel's exception handlers, for the firmware's vector table.
void SVC_Handler(void);
void PendSV_Handler(void);

// Called by the kernel when it finds a thread's stack overflowed (the firmware defines it; the
// kernel has an empty default).
void vApplicationStackOverflowHook(TaskHandle_t xTask, signed char *pcTaskName);

#ifdef __cplusplus
}
#endif

// ORVANE_KERNEL_LINK_SEAM: host tests that stand in for the kernel at link time keep plain calls.
#if defined(__cplusplus) && !defined(ORVANE_TARGET) && !defined(ORVANE_KERNEL_LINK_SEAM)
#include "sim_rtos_tick.h"
extern "C" inline TickType_t xTaskGetTickCount(void) {
  return ::sim::rtos::detail::tick_count();
}
#endif
