/*
 * Watches the firmware's message queues from outside and copies what passes into plain structures
 * for the flight run. Puts are matched by queue and size and update the estimates; a get of the
 * attitude reveals where the controller's record lies, and read_controller then reads it directly.
 * The record's address is kept in a file-wide pointer that observe_firmware clears, so that call
 * has to come before a run's data can be read.
 */
#include "sim/run/firmware_probe.h"

#include <fmt/core.h>

#include <cstddef>
#include <cstring>

#include "module/config.h"
#include "module/quad.h"
#include "sim_rtos.h"
#include "task/user_task.h"

namespace sim::run {

namespace {

// The flight-control thread's controller: its gets write straight into the record's measured
// state, so the destination of the attitude get, less that field's offset, is the record. Taken
// only once the record's parameter pointer shows the controller set up from the robot's
// parameters, so a get from anywhere else is never mistaken for it.
const Quad_t *g_controller = nullptr;

// Called for the gets of all queues, so it leaves early on any but the attitude queue. The first
// match is kept until observe_firmware clears it.
void find_controller(osMessageQueueId_t id, const void *destination, std::uint32_t size) {
  if (g_controller != nullptr || id == nullptr || id != task_runtime.msgq.quad.eulr ||
      size != sizeof(AHRS_Eulr_t))
    return;
  const auto *q = reinterpret_cast<const Quad_t *>(static_cast<const std::byte *>(destination) -
                                                   offsetof(Quad_t, current_status.eulr));
  if (q->param == &Config_GetRobotParam()->quad_params) g_controller = q;
}

// Copies a message out if it came from the given queue and has the size of T; otherwise out is
// left untouched. A queue not yet created is null and never matches.
template <class T>
bool take(osMessageQueueId_t id, osMessageQueueId_t queue, const void *item, std::uint32_t size,
          T &out) {
  if (queue == nullptr || id != queue || size != sizeof(T)) return false;
  std::memcpy(&out, item, sizeof(T));
  return true;
}

}  // namespace

void observe_firmware(FirmwareEstimates &into) {
  // The observer keeps this pointer, so the target must live until the observer is removed.
  FirmwareEstimates *e = &into;
  // A controller found in an earlier run must not be read in this one.
  g_controller = nullptr;
  sim::rtos::observe_queue_gets(find_controller);
  sim::rtos::observe_queue_puts([e](osMessageQueueId_t id, const void *item, std::uint32_t size) {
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
      // The gyro put is the one that announces a sample; the other fields hold what was last
      // published before it.
      if (e->on_sample) e->on_sample(*e);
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

ControllerRecord read_controller() {
  ControllerRecord r;
  const Quad_t *q = g_controller;
  // Nothing found yet: the default record goes back, and found tells the caller so.
  if (q == nullptr) return r;
  r.found = true;
  r.fsm_state = static_cast<int>(q->fsm_states);
  const Quad_ExpectStatus_t &sp = q->expect_status;
  r.pit_agl = sp.pit_agl;
  r.rol_agl = sp.rol_agl;
  r.pit_omg = sp.pit_omg;
  r.rol_omg = sp.rol_omg;
  r.yaw_omg = sp.yaw_omg;
  r.vel = sp.vel;
  r.thrust = sp.thrust;
  const Quad_Output_t &o = q->output;
  r.throttle = o.throttle;
  r.rol = o.rol;
  r.pit = o.pit;
  r.yaw = o.yaw;
  // The mixer's table on the values it mixed, in single precision and its order of terms; the
  // record keeps only the clamped results.
  const float t = o.throttle, ro = o.rol, p = o.pit, y = o.yaw;
  // With throttle 0.5, rol 0.1 and the others 0, the four sums are 0.4, 0.6, 0.6 and 0.4.
  r.mix_unclamped[0] = t - ro - p - y;
  r.mix_unclamped[1] = t + ro - p + y;
  r.mix_unclamped[2] = t + ro + p - y;
  r.mix_unclamped[3] = t - ro + p + y;
  for (int i = 0; i < 4; ++i) {
    r.mix[i] = o.mix[i];
    r.motor[i] = o.motor[i];
  }
  return r;
}

// Ids are read at the time of the call, so a queue the firmware has not created is still null
// here; the caller has to skip it.
std::vector<std::pair<const char *, osMessageQueueId_t>> firmware_queues() {
  const auto &q = task_runtime.msgq;
  return {{"heightestimation.accl", q.heightestimation.accl},
          {"heightestimation.quaternion", q.heightestimation.quaternion},
          {"quad.eulr", q.quad.eulr},
          {"quad.accl", q.quad.accl},
          {"quad.gyro", q.quad.gyro},
          {"quad.alt", q.quad.alt},
          {"quad.vel", q.quad.vel},
          {"quad.cmd", q.quad.cmd}};
}

void name_firmware_queues_in_trace() {
  for (const auto &[name, id] : firmware_queues())
    if (id != nullptr) sim::rtos::trace_name_queue(id, name);
}

// Lower limit first; report_input unpacks the pair in that order.
std::pair<double, double> mixer_limits() {
  const Quad_MotorConfig_t &m = Config_GetRobotParam()->quad_params.motor_limit;
  return {m.min_output, m.max_output};
}

bool firmware_armed() {
  return arm_flag;
}

}  // namespace sim::run
