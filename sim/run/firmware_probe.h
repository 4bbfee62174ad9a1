// What the firmware publishes, as the flight-control thread would take it: the newest attitude,
// acceleration, angular rate, height, vertical speed and command put on the flight-control queues;
// the controller's own record (set-points, loop outputs) and its arming flag. Read through the
// kernel's queue-put observer, which copies on the host and charges nothing to the simulated core:
// a run is the same observed or not. Plain types only, so the world side can include this
// beside the firmware side.
#pragma once

#include <cstdint>
#include <functional>

#include <string>
#include <utility>
#include <vector>
#include "cmsis_os2.h"

namespace sim::run {

struct FirmwareEstimates {
  float yaw = 0, pit = 0, rol = 0;  // rad, as the attitude thread publishes them
  float accl[3] = {0, 0, 0};        // g, body axes
  float gyro[3] = {0, 0, 0};        // rad/s, body axes
  float alt = 0, vel = 0;           // m, m/s
  bool cmd_online = false, cmd_stop = false, cmd_lockoutput = false;
  float cmd_throttle = 0, cmd_yaw = 0, cmd_rol = 0, cmd_pit = 0;
  std::uint64_t attitude_puts = 0, height_puts = 0, command_puts = 0;
  // Called once per sample of the attitude thread, when its rate (the last of the three puts)
  // has been taken.
  std::function<void(const FirmwareEstimates &)> on_sample;
};

// The flight controller's record as the flight-control thread holds it: its state, set-points and
// loop outputs, copied out, never written. Radians, rad/s and m/s as the firmware keeps them;
// fractions of full thrust for the throttle, torques and mixer outputs; duty for the motors.
struct ControllerRecord {
  bool found = false;  // false until the flight-control thread has set up its controller
  int fsm_state = 0;   // 0 waiting for the gesture, 1 spinning up, 2 running
  float pit_agl = 0, rol_agl = 0;                 // angle set-points (reference added, clamped)
  float pit_omg = 0, rol_omg = 0, yaw_omg = 0;    // rate set-points
  float vel = 0;                                  // vertical-speed set-point
  float thrust = 0;                               // vertical loop's output, clamped to -1..1
  float throttle = 0, rol = 0, pit = 0, yaw = 0;  // as the mixer left them (scaled when over 1)
  float mix_unclamped[4] = {0, 0, 0, 0};          // the mixer's sums before the motor limits
  float mix[4] = {0, 0, 0, 0};                    // after them
  float motor[4] = {0, 0, 0, 0};                  // duties for OUT1..OUT4
};

// Installs the observers on the running kernel (call after power-on); later calls re-install them.
// The controller's record is found where the flight-control thread has its queues write into it.
void observe_firmware(FirmwareEstimates &into);
// The record as it stands now.
ControllerRecord read_controller();
// The firmware's queues by the names its run-time record gives them ("quad.eulr", ...), in its
// table's order; null ids before the start-up thread has created them.
std::vector<std::pair<const char *, osMessageQueueId_t>> firmware_queues();
// Those names into the kernel trace, in place of the kernel's "queue N".
void name_firmware_queues_in_trace();

std::pair<double, double> mixer_limits();
// The controller's arming flag (set once the gesture has been held; never cleared).
bool firmware_armed();

}  // namespace sim::run
