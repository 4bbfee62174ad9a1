// What the firmware publishes, as the flight-control thread would take it: the newest attitude,
// acceleration, angular rate, height, vertical speed and command put on the flight-control queues,
// and the controller's arming flag. Read through the kernel's queue-put observer, which copies on
// the host and charges nothing to the simulated core: a run is the same observed or not. Plain
// types only, so the world side (Eigen) can include this beside the firmware side.
#pragma once

#include <cstdint>

namespace sim::run {

struct FirmwareEstimates {
  float yaw = 0, pit = 0, rol = 0;  // rad, as the attitude thread publishes them
  float accl[3] = {0, 0, 0};        // g, body axes
  float gyro[3] = {0, 0, 0};        // rad/s, body axes
  float alt = 0, vel = 0;           // m, m/s
  bool cmd_online = false, cmd_stop = false, cmd_lockoutput = false;
  float cmd_throttle = 0, cmd_yaw = 0, cmd_rol = 0, cmd_pit = 0;
  std::uint64_t attitude_puts = 0, height_puts = 0, command_puts = 0;
};

// Installs the observer on the running kernel (call after power-on); later calls re-install it.
void observe_firmware(FirmwareEstimates &into);
// The controller's arming flag (set once the gesture has been held; never cleared).
bool firmware_armed();

}  // namespace sim::run
