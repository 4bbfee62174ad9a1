/*
 * Copies the firmware's queue traffic into a plain struct. One kernel hook compares each put's
 * queue handle with the flight-control handles, and the first match overwrites its fields, so they
 * hold the newest values; the put counters rise for attitude, height and command only.
 */
#include "sim/run/firmware_probe.h"

#include <cstring>

#include "module/quad.h"
#include "sim_rtos.h"
#include "task/user_task.h"

namespace sim::run {

namespace {

template <class T>
bool take(osMessageQueueId_t id, osMessageQueueId_t queue, const void *item, std::uint32_t size,
          T &out) {
  // A null handle matches nothing, and the size check keeps memcpy from reading past the item.
  if (queue == nullptr || id != queue || size != sizeof(T)) return false;
  std::memcpy(&out, item, sizeof(T));
  return true;
}

}  // namespace

// Only a pointer to `into` is kept, so it must outlive the observer.
void observe_firmware(FirmwareEstimates &into) {
  FirmwareEstimates *e = &into;
  sim::rtos::observe_queue_puts([e](osMessageQueueId_t id, const void *item, std::uint32_t size) {
    // The handles are read on each put, so queues created after installation still match.
    const auto &q = task_runtime.msgq.quad;
    AHRS_Eulr_t eulr;
    AHRS_Accl_t accl;
    AHRS_Gyro_t gyro;
    float f;
    Quad_CMD_t cmd;
    if (take(id, q.eulr, item, size, eulr)) {
      e->yaw = eulr.yaw;
      e->pit = eulr.pit;
      e->rol = eulr.rol;
      ++e->attitude_puts;
    } else if (take(id, q.accl, item, size, accl)) {
      e->accl[0] = accl.x;
      e->accl[1] = accl.y;
      e->accl[2] = accl.z;
    } else if (take(id, q.gyro, item, size, gyro)) {
      e->gyro[0] = gyro.x;
      e->gyro[1] = gyro.y;
      e->gyro[2] = gyro.z;
    } else if (take(id, q.alt, item, size, f)) {
      e->alt = f;
      ++e->height_puts;
    } else if (take(id, q.vel, item, size, f)) {
      e->vel = f;
    } else if (take(id, q.cmd, item, size, cmd)) {
      e->cmd_online = cmd.online;
      e->cmd_stop = cmd.stop;
      e->cmd_lockoutput = cmd.lockoutput;
      e->cmd_throttle = cmd.throttle;
      e->cmd_yaw = cmd.yaw;
      e->cmd_rol = cmd.rol;
      e->cmd_pit = cmd.pit;
      ++e->command_puts;
    }
  });
}

bool firmware_armed() {
  return arm_flag;
}

}  // namespace sim::run
