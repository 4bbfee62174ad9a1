#include "module/height_estimation.h"

#include "BarometerDriver/spl06.h"
#include "bsp/time.h"
#include "cmsis_os2.h"
#include "component/AltitudeKalman.h"
#include "component/filter.h"
#include "task/user_task.h"

namespace {

constexpr uint16_t kStartupReadings = 100u;     // barometer readings, and gravity samples
constexpr uint32_t kGravitySamplePeriod = 20u;  // ticks
constexpr float kStandardGravity = 9.80665f;    // m/s^2 per g

uint16_t initializeCounter;
int32_t pressure;        // Pa
int32_t temperature;     // whole degrees Celsius; read along, not used
int32_t height;          // mm
int32_t initial_height;  // mm, the reference for relative height
float relative_height;   // m
LowPassFilter2p_t accl_z_filter;
float gravity;                // g
float accel_z_earth;          // g
float accl_z_WithoutGravity;  // m/s^2
AltitudeKalman alt_kf;
uint64_t HeightEstimation_last;  // us
float HeightEstimation_dt;       // s

}  // namespace

float remove_gravity_q(float ax, float ay, float az, float q0, float q1, float q2, float q3) {
  // Third row of the body-to-earth rotation matrix.
  const float C31 = 2.0f * (q1 * q3 - q0 * q2);
  const float C32 = 2.0f * (q0 * q1 + q2 * q3);
  const float C33 = 1.0f - 2.0f * (q1 * q1 + q2 * q2);
  return C33 * az + (C31 * ax + C32 * ay);
}

int8_t HeightEstimation_Init(float freq) {
  (void)SPL06_Init();  // a missing chip is not noticed: the cycles convert whatever the bus gives
  BSP_TIME_Delay(100u);
  LowPassFilter2p_Init(&accl_z_filter, freq, 10.0f);
  AltKalman_Init(&alt_kf);

  // Start-up height: back-to-back readings, each overwriting the last; the hundredth is kept.
  while (initializeCounter < kStartupReadings) {
    SPL06_Update(&temperature, &pressure);
    initial_height = SPL06_CaculateHeight(pressure);
    initializeCounter = static_cast<uint16_t>(initializeCounter + 1u);
  }

  // Gravity: the body z acceleration averaged over 2 s. An empty queue counts the buffer again.
  initializeCounter = 0u;
  AHRS_Accl_t accl_z_buffer = {0.0f, 0.0f, 0.0f};
  float gravity_sum = 0.0f;
  while (initializeCounter < kStartupReadings) {
    osMessageQueueGet(task_runtime.msgq.heightestimation.accl, &accl_z_buffer, nullptr, 0u);
    initializeCounter = static_cast<uint16_t>(initializeCounter + 1u);
    osDelay(kGravitySamplePeriod);
    gravity_sum += accl_z_buffer.z;
  }
  gravity = gravity_sum / static_cast<float>(kStartupReadings);
  return 0;
}

int8_t HeightEstimation_Updata(AHRS_Accl_t accl, AHRS_Quaternion_t quaternion) {
  SPL06_Update(&temperature, &pressure);
  height = SPL06_CaculateHeight(pressure);
  // Whole millimetres first, then metres: the measurement moves in steps of 1 mm.
  relative_height = static_cast<float>(height - initial_height) / 1000.0f;

  accel_z_earth = remove_gravity_q(accl.x, accl.y, accl.z, quaternion.q0, quaternion.q1,
                                   quaternion.q2, quaternion.q3);
  accel_z_earth = LowPassFilter2p_Apply(&accl_z_filter, accel_z_earth);
  accl_z_WithoutGravity = (accel_z_earth - gravity) * kStandardGravity;
  return 0;
}

int8_t HeightEstimation_GetHeight(float *heightout, float *velocityout, AHRS_Accl_t accl,
                                  AHRS_Quaternion_t eulr) {
  HeightEstimation_Updata(accl, eulr);

  // The previous cycle's closing reading starts at 0, so the first step spans everything since
  // the clock's origin; the filter takes it as one long step.
  const uint64_t now = BSP_TIME_Get_us();
  HeightEstimation_dt = static_cast<float>(now - HeightEstimation_last) / 1000000.0f;
  HeightEstimation_last = BSP_TIME_Get_us();

  AltKalman_Update(&alt_kf, accl_z_WithoutGravity, relative_height, HeightEstimation_dt);
  *heightout = alt_kf.z;
  *velocityout = alt_kf.v;
  return 0;
}
