// The start-up thread: creates the working threads and the queues between them, then ends.
#include "component/ahrs.h"
#include "module/quad.h"
#include "task/user_task.h"

void Task_Init(void *argument) {
  (void)argument;

  // Threads are created before the queues they use; with the scheduler locked none of them runs
  // before every queue id is stored.
  osKernelLock();

  // The working threads, in their fixed order (atti_esti, blink, height_cal, quad_ctrl, cmd).
  task_runtime.thread.atti_esti = osThreadNew(Task_atti_esti, nullptr, &attr_atti_esti);
  task_runtime.thread.blink = osThreadNew(Task_blink, nullptr, &attr_blink);
  task_runtime.thread.height_cal = osThreadNew(Task_height_cal, nullptr, &attr_height_cal);
  task_runtime.thread.quad_ctrl = osThreadNew(Task_quad_ctrl, nullptr, &attr_quad_ctrl);
  task_runtime.thread.cmd = osThreadNew(Task_cmd, nullptr, &attr_cmd);

  task_runtime.msgq.heightestimation.accl = osMessageQueueNew(5u, sizeof(AHRS_Accl_t), nullptr);
  task_runtime.msgq.heightestimation.quaternion =
      osMessageQueueNew(5u, sizeof(AHRS_Quaternion_t), nullptr);
  task_runtime.msgq.quad.eulr = osMessageQueueNew(3u, sizeof(AHRS_Eulr_t), nullptr);
  task_runtime.msgq.quad.accl = osMessageQueueNew(3u, sizeof(AHRS_Accl_t), nullptr);
  task_runtime.msgq.quad.gyro = osMessageQueueNew(3u, sizeof(AHRS_Gyro_t), nullptr);
  task_runtime.msgq.quad.alt = osMessageQueueNew(3u, sizeof(float), nullptr);
  task_runtime.msgq.quad.vel = osMessageQueueNew(3u, sizeof(float), nullptr);
  task_runtime.msgq.quad.cmd = osMessageQueueNew(3u, sizeof(Quad_CMD_t), nullptr);

  osKernelUnlock();
  osThreadTerminate(osThreadGetId());
}
