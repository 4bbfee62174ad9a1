// Thread attributes, the run-time record and the periodic-loop helpers.
#include "task/user_task.h"

Task_Runtime_t task_runtime;

const osThreadAttr_t attr_init = TaskAttr_Make("Task_Init", 1024, osPriorityRealtime);

const osThreadAttr_t attr_atti_esti = TaskAttr_Make("atti_esti", 1024, osPriorityNormal);

const osThreadAttr_t attr_blink = TaskAttr_Make("blink", 1024, osPriorityNormal);

const osThreadAttr_t attr_height_cal = TaskAttr_Make("height_cal", 1024, osPriorityNormal);

const osThreadAttr_t attr_quad_ctrl = TaskAttr_Make("quad_ctrl", 2048, osPriorityNormal);

const osThreadAttr_t attr_cmd = TaskAttr_Make("cmd", 1024, osPriorityNormal);

uint32_t TaskLoop_Period(double rate_hz) {
  return static_cast<uint32_t>(static_cast<double>(osKernelGetTickFreq()) / rate_hz);
}

void TaskLoop_DelayUntil(uint32_t *next, uint32_t period) {
  // A target that is not ahead returns at once; its error result tells nothing new.
  osDelayUntil(*next);
  *next += period;

  // Wrapping difference: below 2^31 means the target is at or behind the clock.
  const uint32_t now = osKernelGetTickCount();
  const uint32_t lag = now - *next;
  if (lag < 0x80000000u && lag > TASK_LOOP_MAX_LAG) {
    *next = now - TASK_LOOP_MAX_LAG;
  }
}

// A further thread body that nothing runs: the periodic-loop pattern at its barest.
void Task_main_control(void *argument) {
  (void)argument;
  const uint32_t period = osKernelGetTickFreq() / TASK_FREQ_MAIN_CONTROL;
  osDelay(TASK_INIT_DELAY_MAIN_CONTROL);
  uint32_t next = osKernelGetTickCount();
  next += period;
  while (1) {
    TaskLoop_DelayUntil(&next, period);
  }
}

// The kernel found a thread's stack overflowed. Nothing to save and nowhere to report it: carry on.
extern "C" void vApplicationStackOverflowHook(TaskHandle_t xTask, signed char *pcTaskName) {
  (void)xTask;
  (void)pcTaskName;
}
