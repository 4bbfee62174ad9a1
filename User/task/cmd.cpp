// Command thread: waits for each receiver frame, decodes and maps it, re-arms the reception and
// publishes the pilot command for the flight-control thread: after every frame and after every
// ten ticks without one (twenty while a line that never falls quiet holds up the start of a
// reception).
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
  next += period;

  // Whether a reception is running. The first one, and every one after a block that was not a
  // whole frame, starts in the gap between frames, so a block never straddles two frames for
  // long; after a whole frame the next starts at once, which is in that gap too.
  bool receiving = false;
  while (1) {
    if (!receiving) receiving = DEVICE_AT9S_StartDmaRecvInGap(cmd_buffer, TASK_CMD_FRAME_WAIT) == 0;
    if (receiving && DEVICE_AT9S_WaitDmaCplt(TASK_CMD_FRAME_WAIT)) {
      receiving = false;
      // A block out of step with the frames never reaches the mapping: the last command stands.
      if (DEVICE_AT9S_FrameAligned(cmd_buffer)) {
        DEVICE_AT9S_ParseRaw(cmd_buffer, &at9s);
        COMP_AT9S_CMD_ParseRc(&at9s, &rc_cmd);
        // A refused start leaves `receiving` false, so the next round looks for a gap and tries
        // again instead of waiting for a reception that never began.
        receiving = DEVICE_AT9S_StartDmaRecv(cmd_buffer) == 0;
      }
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
