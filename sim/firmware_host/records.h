// The attitude thread's compiled-in records on the host: the gyroscope's zero-rate offsets and the
// IMU heater's PID gains. On the board they are constants of the thread's file; the host build
// routes the thread's two calls that take them (BMI088_Init, and PID_Init for the heater) through
// the stand-ins in records.cpp, which hand the driver and the controller a writable copy of each
// record: the compiled-in values, or the ones a run set before reset, as a build with those values
// would hold them. Plain types only: the simulator sets and reads them without firmware headers.
#pragma once

#include <optional>

namespace sim::firmware_host {

struct AttitudeRecords {
  // x, y, z in rad/s
  std::optional<float> gyro_offset[3];
  // k, p, i, d, i_limit, out_limit, d_cutoff_freq, range
  std::optional<float> heater_pid[8];
};

// Values for the next power-on: unset fields keep the compiled-in ones.
void set_attitude_records(const AttitudeRecords &r);
// The records as the firmware holds them since its thread read them (unset before that).
AttitudeRecords attitude_records_in_force();

}  // namespace sim::firmware_host
