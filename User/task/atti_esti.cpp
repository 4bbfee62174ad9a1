// Attitude thread: every new IMU sample is read by DMA, run through the attitude estimator and
// published to the height and flight-control threads; the IMU heater holds the die at 40 degrees.
#include "bsp/pwm.h"
#include "component/ahrs.h"
#include "component/pid.h"
#include "device/bmi088.h"
#include "task/user_task.h"

// Owned by this thread alone.
static BMI088_t bmi088;

// Zero-rate offsets measured on this board's gyroscope, in rad/s.
static const BMI088_Cali_t cali_bmi088 = {
    .gyro_offset = {.x = -0.00147764047f, .y = -0.00273479894f, .z = 0.00154074503f},
};

static AHRS_t gimbal_ahrs;
static AHRS_Magn_t magn;  // no magnetometer is read: the estimator always gets a zero field
static AHRS_Eulr_t eulr_to_send;

static AHRS_Accl_t accl_for_heightestimation;
static AHRS_Quaternion_t quaternion_for_heightestimation;
static AHRS_Eulr_t eulr_for_quad;
static AHRS_Accl_t accl_for_quad;
static AHRS_Gyro_t gyro_for_quad;

// The heater runs on the clipped proportional term alone: the controller is called with a zero
// time step, so its integral never grows.
static KPID_t imu_temp_ctrl_pid;
static const KPID_Params_t imu_temp_ctrl_pid_param = {
    .k = 0.3f,
    .p = 1.0f,
    .i = 0.01f,
    .d = 0.0f,
    .i_limit = 1.0f,
    .out_limit = 1.0f,
    .d_cutoff_freq = 0.0f,
    .range = 0.0f,
};

static constexpr float kImuTempSetPoint = 40.0f;  // degrees Celsius

void Task_atti_esti(void *argument) {
  (void)argument;
  const uint32_t period = TaskLoop_Period(TASK_FREQ_ATTI_ESTI);
  osDelay(TASK_INIT_DELAY_ATTI_ESTI);
  uint32_t next = osKernelGetTickCount();

  // Without an IMU the driver registers no callback and the first wait below never ends; the
  // other threads run on with zero data.
  BMI088_Init(&bmi088, &cali_bmi088);
  AHRS_Init(&gimbal_ahrs, &magn, BMI088_GetUpdateFreq(&bmi088));
  PID_Init(&imu_temp_ctrl_pid, KPID_MODE_NO_D, BMI088_GetUpdateFreq(&bmi088),
           &imu_temp_ctrl_pid_param);
  BSP_PWM_Start(BSP_PWM_IMU_HEAT_PWM);
  next += period;

  while (1) {
    // Paced by the chips: both must have a new sample before the two bursts, one after the other.
    BMI088_WaitNew();
    BMI088_AcclStartDmaRecv();
    BMI088_AcclWaitDmaCplt();
    BMI088_GyroStartDmaRecv();
    BMI088_GyroWaitDmaCplt();

    // No thread switch between reading the sample and finishing the estimate.
    osKernelLock();
    BMI088_ParseAccl(&bmi088);
    BMI088_ParseGyro(&bmi088);
    AHRS_Update(&gimbal_ahrs, &bmi088.accl, &bmi088.gyro, &magn);
    AHRS_GetEulr(&eulr_to_send, &gimbal_ahrs);
    osKernelUnlock();

    accl_for_heightestimation = bmi088.accl;
    quaternion_for_heightestimation = gimbal_ahrs.quat;
    eulr_for_quad = eulr_to_send;
    accl_for_quad = bmi088.accl;
    gyro_for_quad = bmi088.gyro;

    osMessageQueuePut(task_runtime.msgq.heightestimation.accl, &accl_for_heightestimation, 0u, 0u);
    osMessageQueuePut(task_runtime.msgq.heightestimation.quaternion,
                      &quaternion_for_heightestimation, 0u, 0u);
    osMessageQueuePut(task_runtime.msgq.quad.eulr, &eulr_for_quad, 0u, 0u);
    osMessageQueuePut(task_runtime.msgq.quad.accl, &accl_for_quad, 0u, 0u);
    osMessageQueuePut(task_runtime.msgq.quad.gyro, &gyro_for_quad, 0u, 0u);

    // Full power at or below about 36.7 degrees, falling off linearly, off from 40 up (the PWM
    // layer clamps the negative outputs to 0).
    const float duty = PID_Calc(&imu_temp_ctrl_pid, kImuTempSetPoint, bmi088.temp, 0.0f, 0.0f);
    BSP_PWM_SetComp(BSP_PWM_IMU_HEAT_PWM, duty);

    // The wait for data normally outlasts the 1-tick period, so this returns at once.
    TaskLoop_DelayUntil(&next, period);
  }
}
