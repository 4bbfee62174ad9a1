// The firmware's threads: their attributes, rates and start delays, the message queues between
// them, the run-time record that holds every id, and the periodic-loop helpers every working
// thread uses.
#pragma once

#include <stdint.h>

#include "FreeRTOS.h"
#include "cmsis_os2.h"
#include "task.h"

// Loop rates in Hz and start delays in ticks. The attitude and command loops are paced by their
// devices (IMU data ready, receiver frames); their rates are ceilings.
#define TASK_FREQ_ATTI_ESTI (1000u)
#define TASK_FREQ_BLINK (100u)
#define TASK_FREQ_HEIGHT_CAL (500u)
#define TASK_FREQ_QUAD_CTRL (1000u)
#define TASK_FREQ_CMD (500u)
#define TASK_FREQ_MAIN_CONTROL (500u)

#define TASK_INIT_DELAY_ATTI_ESTI (0u)
#define TASK_INIT_DELAY_BLINK (0u)
#define TASK_INIT_DELAY_HEIGHT_CAL (500u)
#define TASK_INIT_DELAY_QUAD_CTRL (3000u)
#define TASK_INIT_DELAY_CMD (0u)
#define TASK_INIT_DELAY_MAIN_CONTROL (500u)

typedef struct {
  struct {
    osThreadId_t atti_esti;
    osThreadId_t blink;
    osThreadId_t height_cal;
    osThreadId_t quad_ctrl;
    osThreadId_t cmd;
  } thread;

  struct {
    osMessageQueueId_t user_msg;  // never created
    struct {
      osMessageQueueId_t accl;
      osMessageQueueId_t quaternion;
    } heightestimation;
    struct {
      osMessageQueueId_t eulr;
      osMessageQueueId_t accl;
      osMessageQueueId_t gyro;
      osMessageQueueId_t alt;
      osMessageQueueId_t vel;
      osMessageQueueId_t cmd;
    } quad;
  } msgq;

  struct {
    float battery;
    float vbat;
    float cpu_temp;
  } status;

  struct {
    uint32_t atti_esti;
    uint32_t blink;
    uint32_t height_cal;
    uint32_t quad_ctrl;
    uint32_t cmd;
  } stack_water_mark;

  struct {
    float atti_esti;
    float blink;
    float height_cal;
    float quad_ctrl;
    float cmd;
  } freq;

  struct {
    float atti_esti;
    float blink;
    float height_cal;
    float quad_ctrl;
    float cmd;
  } last_up_time;
} Task_Runtime_t;

extern Task_Runtime_t task_runtime;

// A thread attribute record with a name, a stack size in bytes and a priority, every other field
// zero or null: no attribute bits and no caller-supplied memory, so control block and stack come
// from the kernel heap.
constexpr osThreadAttr_t TaskAttr_Make(const char *name, uint32_t stack_bytes,
                                       osPriority_t priority) {
  return osThreadAttr_t{
      .name = name,
      .attr_bits = 0,
      .cb_mem = nullptr,
      .cb_size = 0,
      .stack_mem = nullptr,
      .stack_size = stack_bytes,
      .priority = priority,
      .tz_module = 0,
      .reserved = 0,
  };
}

extern osThreadId_t defaultTaskHandle;
extern const osThreadAttr_t defaultTask_attributes;
extern const osThreadAttr_t attr_init;
extern const osThreadAttr_t attr_atti_esti;
extern const osThreadAttr_t attr_blink;
extern const osThreadAttr_t attr_height_cal;
extern const osThreadAttr_t attr_quad_ctrl;
extern const osThreadAttr_t attr_cmd;

// Thread bodies. The argument is always null.
void StartDefaultTask(void *argument);
void Task_Init(void *argument);
void Task_main_control(void *argument);
void Task_blink(void *argument);
void Task_height_cal(void *argument);
void Task_atti_esti(void *argument);
void Task_quad_ctrl(void *argument);
void Task_cmd(void *argument);

// ---- periodic-loop helpers
//
//   const uint32_t period = TaskLoop_Period(TASK_FREQ_X);
//   osDelay(TASK_INIT_DELAY_X);
//   uint32_t next = osKernelGetTickCount();
//   ...one-time set-up...
//   next += period;
//   while (1) { ...body...; TaskLoop_DelayUntil(&next, period); }

// Ticks per period: the tick frequency divided by the rate in double precision, truncated.
uint32_t TaskLoop_Period(double rate_hz);

// Waits for the absolute tick `*next` and moves it on by one period. A schedule that has fallen
// behind (a set-up or body overran, or the body waits on a device slower than the loop) runs its
// periods back to back to catch up, but its target is never allowed to lag the clock by more than
// TASK_LOOP_MAX_LAG ticks: a loop paced by outside events would otherwise drift ever further
// behind, and once the lag reached 2^31 ticks the kernel would take the target for one far in the
// future and stall the thread for weeks.
#define TASK_LOOP_MAX_LAG (65536u)
void TaskLoop_DelayUntil(uint32_t *next, uint32_t period);
