// Flight-control thread: every tick, the newest attitude, rates, height and pilot command into the
// controller, then one controller step, which writes the motor duties itself.
#include "module/config.h"
#include "module/quad.h"
#include "task/user_task.h"

// Owned by this thread alone; zero at start, which is the controller's disarmed state.
static Quad_t q;
static Quad_CMD_t quad_cmd;

void Task_quad_ctrl(void *argument) {
  (void)argument;
  const uint32_t period = TaskLoop_Period(TASK_FREQ_QUAD_CTRL);
  osDelay(TASK_INIT_DELAY_QUAD_CTRL);
  uint32_t next = osKernelGetTickCount();

  // Before any measurement has arrived: the attitude reference it captures is all zero.
  Quad_Init(&q, &Config_GetRobotParam()->quad_params, &quad_cmd, 1000.0f);
  next += period;

  while (1) {
    // An empty queue leaves the destination as it was: the controller works on the last value.
    osMessageQueueGet(task_runtime.msgq.quad.eulr, &q.current_status.eulr, nullptr, 0u);
    osMessageQueueGet(task_runtime.msgq.quad.accl, &q.current_status.accl, nullptr, 0u);
    osMessageQueueGet(task_runtime.msgq.quad.gyro, &q.current_status.gyro, nullptr, 0u);
    osMessageQueueGet(task_runtime.msgq.quad.alt, &q.current_status.alt, nullptr, 0u);
    osMessageQueueGet(task_runtime.msgq.quad.vel, &q.current_status.vel_z, nullptr, 0u);
    osMessageQueueGet(task_runtime.msgq.quad.cmd, &quad_cmd, nullptr, 0u);
    Quad_Ctrl(&q, &quad_cmd);
    TaskLoop_DelayUntil(&next, period);
  }
}
