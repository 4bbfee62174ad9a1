// Compiled into the host's firmware image only; the thread's file is built with
// BMI088_Init=orvane_host_BMI088_Init and PID_Init=orvane_host_PID_Init (CMakeLists.txt at the
// root), so its calls land here with the addresses of its compiled-in records.
#include "records.h"

#include "component/pid.h"
#include "device/bmi088.h"

namespace {

sim::firmware_host::AttitudeRecords g_wanted;
sim::firmware_host::AttitudeRecords g_in_force;
// The writable records the driver and the heater's controller keep pointers to for the run.
BMI088_Cali_t g_cali;
KPID_Params_t g_heater;

float pick(const std::optional<float> &wanted, float built_in, std::optional<float> &in_force) {
  in_force = wanted.value_or(built_in);
  return *in_force;
}

}  // namespace

namespace sim::firmware_host {

void set_attitude_records(const AttitudeRecords &r) {
  g_wanted = r;
}

AttitudeRecords attitude_records_in_force() {
  return g_in_force;
}

}  // namespace sim::firmware_host

// The names the thread's file calls: its headers declare them under these names, so a signature
// that drifts from these leaves the image without them and fails to link.
int8_t orvane_host_BMI088_Init(BMI088_t *bmi088, const BMI088_Cali_t *cali);
int8_t orvane_host_PID_Init(KPID_t *pid, KPID_Mode_t mode, float sample_freq,
                            const KPID_Params_t *param);

int8_t orvane_host_BMI088_Init(BMI088_t *bmi088, const BMI088_Cali_t *cali) {
  if (cali == nullptr) return BMI088_Init(bmi088, cali);
  auto &w = g_wanted.gyro_offset;
  auto &f = g_in_force.gyro_offset;
  g_cali = *cali;
  g_cali.gyro_offset.x = pick(w[0], cali->gyro_offset.x, f[0]);
  g_cali.gyro_offset.y = pick(w[1], cali->gyro_offset.y, f[1]);
  g_cali.gyro_offset.z = pick(w[2], cali->gyro_offset.z, f[2]);
  return BMI088_Init(bmi088, &g_cali);
}

int8_t orvane_host_PID_Init(KPID_t *pid, KPID_Mode_t mode, float sample_freq,
                            const KPID_Params_t *param) {
  // The thread's one PID_Init call is the heater's.
  if (param == nullptr) return PID_Init(pid, mode, sample_freq, param);
  auto &w = g_wanted.heater_pid;
  auto &f = g_in_force.heater_pid;
  g_heater.k = pick(w[0], param->k, f[0]);
  g_heater.p = pick(w[1], param->p, f[1]);
  g_heater.i = pick(w[2], param->i, f[2]);
  g_heater.d = pick(w[3], param->d, f[3]);
  g_heater.i_limit = pick(w[4], param->i_limit, f[4]);
  g_heater.out_limit = pick(w[5], param->out_limit, f[5]);
  g_heater.d_cutoff_freq = pick(w[6], param->d_cutoff_freq, f[6]);
  g_heater.range = pick(w[7], param->range, f[7]);
  return PID_Init(pid, mode, sample_freq, &g_heater);
}
