// Height thread: every period the newest acceleration and attitude from the attitude thread, one
// height-estimator cycle, and height and vertical speed out to the flight-control thread.
#include "component/ahrs.h"
#include "module/height_estimation.h"
#include "task/user_task.h"

// Written only by this thread; zero at start, which is what a cycle sees before the first item.
static AHRS_Accl_t accl_buffer;
static AHRS_Quaternion_t quaternion_buffer;
static float estimated_height;
static float estimated_velocity;

void Task_height_cal(void *argument) {
  (void)argument;
  const uint32_t period = TaskLoop_Period(TASK_FREQ_HEIGHT_CAL);
  osDelay(TASK_INIT_DELAY_HEIGHT_CAL);
  uint32_t next = osKernelGetTickCount();

  // Blocks for about 2.3 s; the loop then catches up period by period.
  HeightEstimation_Init(static_cast<float>(TASK_FREQ_HEIGHT_CAL));
  next += period;

  while (1) {
    // An empty queue leaves the buffer as it was: the cycle runs on the previous values.
    osMessageQueueGet(task_runtime.msgq.heightestimation.accl, &accl_buffer, nullptr, 0u);
    osMessageQueueGet(task_runtime.msgq.heightestimation.quaternion, &quaternion_buffer, nullptr,
                      0u);
    HeightEstimation_GetHeight(&estimated_height, &estimated_velocity, accl_buffer,
                               quaternion_buffer);
    osMessageQueuePut(task_runtime.msgq.quad.alt, &estimated_height, 0u, 0u);
    osMessageQueuePut(task_runtime.msgq.quad.vel, &estimated_velocity, 0u, 0u);
    TaskLoop_DelayUntil(&next, period);
  }
}
