// Command thread: waits for each receiver frame, decodes and maps it, re-arms the reception and
// publishes the pilot command for the flight-control thread, at least once every ten ticks.
#include "device/at9s_pro.h"
#include "module/at9s_pro_cmd.h"
#include "module/quad.h"
#include "task/user_task.h"

// Owned by this thread; the frame buffer also by the DMA between a start and its completion.
uint8_t cmd_buffer[DEVICE_AT9S_FRAME_LEN];
static DEVICE_AT9S_t at9s;
static COMP_AT9S_CMD_t rc_cmd;  // its stop and lockoutput latches live from frame to frame
static Quad_CMD_t cmd_for_quad;

// The longest wait for a frame, in ticks. With no frames the last command is still republished
// this often.
#define TASK_CMD_FRAME_WAIT (10u)

void Task_cmd(void *argument) {
  (void)argument;
  const uint32_t period = TaskLoop_Period(TASK_FREQ_CMD);
  osDelay(TASK_INIT_DELAY_CMD);
  uint32_t next = osKernelGetTickCount();

  // The driver wakes the thread that initialised it: this one.
  DEVICE_AT9S_Init(&at9s);
  DEVICE_AT9S_StartDmaRecv(cmd_buffer);
  next += period;

  while (1) {
    if (DEVICE_AT9S_WaitDmaCplt(TASK_CMD_FRAME_WAIT)) {
      DEVICE_AT9S_ParseRaw(cmd_buffer, &at9s);
      COMP_AT9S_CMD_ParseRc(&at9s, &rc_cmd);
      DEVICE_AT9S_StartDmaRecv(cmd_buffer);
    }

    cmd_for_quad.online = rc_cmd.online;
    cmd_for_quad.start = rc_cmd.start;
    cmd_for_quad.stop = rc_cmd.stop;
    cmd_for_quad.lockoutput = rc_cmd.lockoutput;
    cmd_for_quad.throttle = rc_cmd.ch_l_y;
    cmd_for_quad.yaw = rc_cmd.ch_l_x;
    cmd_for_quad.rol = rc_cmd.ch_r_x;
    cmd_for_quad.pit = rc_cmd.ch_r_y;
    // A full queue drops this copy; the next one follows within ten ticks.
    osMessageQueuePut(task_runtime.msgq.quad.cmd, &cmd_for_quad, 0u, 0u);

    TaskLoop_DelayUntil(&next, period);
  }
}
