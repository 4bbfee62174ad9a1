// Kernel hook-up: the default thread and the start-up thread, created between kernel
// initialisation and kernel start.
#include "cmsis_os2.h"
#include "main.h"
#include "task/user_task.h"

osThreadId_t defaultTaskHandle;

const osThreadAttr_t defaultTask_attributes = TaskAttr_Make("defaultTask", 512, osPriorityNormal);

// The default thread has no work of its own: it gives its memory back the first time it runs.
void StartDefaultTask(void *argument) {
  (void)argument;
  osThreadTerminate(osThreadGetId());
}

extern "C" void MX_FREERTOS_Init(void) {
  defaultTaskHandle = osThreadNew(StartDefaultTask, nullptr, &defaultTask_attributes);
  // The start-up thread ends itself; nothing needs its id.
  osThreadNew(Task_Init, nullptr, &attr_init);
}
