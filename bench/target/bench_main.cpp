// Instruction counts of the firmware's computations on the board's processor, under QEMU.
//
// Every measured call sits between bench_begin() and bench_end(); run.sh counts the instructions
// QEMU executes between the two (one translation block per instruction, execution logged) and
// labels each segment with the name this program writes just before it. Nothing here is timed
// and nothing between the markers talks to the emulator.
//
// To measure another firmware function: add its source folder in CMakeLists.txt if it is new,
// and one line to kCases below (name, calls per millisecond in the running firmware, how many
// calls to measure, the function that makes one call).
#include <math.h>
#include <stdint.h>

#include "AltitudeKalman.h"
#include "BarometerDriver/iic.h"
#include "BarometerDriver/spl06.h"
#include "ahrs.h"
#include "bsp/gpio.h"
#include "bsp/pwm.h"
#include "bsp/spi.h"
#include "device/at9s_pro.h"
#include "device/bmi088.h"
#include "filter.h"
#include "module/at9s_pro_cmd.h"
#include "module/config.h"
#include "module/height_estimation.h"
#include "module/quad.h"
#include "pid.h"

extern "C" {
void bench_write(const char *text);
__attribute__((noinline, used)) void bench_begin(void) {
  __asm__ volatile("" ::: "memory");
}
__attribute__((noinline, used)) void bench_end(void) {
  __asm__ volatile("" ::: "memory");
}
}

// ---- The board underneath the flight controller: the kernel tick the time base reads, and the
// PWM outputs, which only keep the duty they are given (their register writes are driver work,
// not the controller's computation).
namespace {
uint32_t g_tick = 0;
float g_duty[16];
}  // namespace

extern "C" uint32_t xTaskGetTickCount(void) {
  return g_tick;
}
extern "C" uint32_t osKernelGetTickFreq(void) {
  return 1000u;
}
int8_t BSP_PWM_Start(BSP_PWM_Channel_t ch) {
  return ch < BSP_PWM_NUM ? 0 : -1;
}
int8_t BSP_PWM_Stop(BSP_PWM_Channel_t ch) {
  return ch < BSP_PWM_NUM ? 0 : -1;
}
int8_t BSP_PWM_SetComp(BSP_PWM_Channel_t ch, float duty) {
  if (ch >= BSP_PWM_NUM) return -1;
  g_duty[ch] = duty;
  return 0;
}

// ---- The IMU's bus: a burst read fills the driver's receive buffer with the bench's bytes, so
// the parse that follows converts a fresh sample (the transfer itself is the DMA's work).
namespace {
uint8_t g_imu_bytes[19];
}  // namespace
int8_t BSP_GPIO_WritePin(BSP_GPIO_t gpio, bool value) {
  (void)value;
  return gpio < BSP_GPIO_NUM ? 0 : -1;
}
int8_t BSP_SPI_Transmit(BSP_SPI_t spi, uint8_t *data, uint16_t size, bool dma) {
  (void)data, (void)size, (void)dma;
  return spi < BSP_SPI_NUM ? 0 : 1;
}
int8_t BSP_SPI_Receive(BSP_SPI_t spi, uint8_t *data, uint16_t size, bool dma) {
  (void)dma;
  for (uint16_t i = 0; i < size && i < sizeof g_imu_bytes; ++i)
    data[i] = g_imu_bytes[i];
  return spi < BSP_SPI_NUM ? 0 : 1;
}

// ---- The barometer's bus: a register file behind the bit-banged master's primitives. The real
// primitives spend about 1.24 ms of programmed delays per height cycle; those are waits, not
// computation, and stay out of the counts. What remains of the bus here (ten stub calls per
// register read, six reads per cycle) is counted with the compensation: an upper bound of the
// computation between the delays.
namespace {
uint8_t g_baro_regs[0x30];
uint8_t g_iic_reg;
uint8_t g_iic_bytes;
}  // namespace
void IIC_Start(void) {
  g_iic_bytes = 0u;
}
void IIC_Stop(void) {}
void IIC_Send_Byte(uint8_t txd) {
  if (g_iic_bytes++ == 1u) g_iic_reg = txd;  // address, then register
}
uint8_t IIC_Wait_Ack(void) {
  return 0u;
}
uint8_t IIC_Read_Byte(unsigned char ack) {
  (void)ack;
  return g_baro_regs[g_iic_reg % sizeof g_baro_regs];
}

namespace {

// A slow, smooth input that differs from call to call.
float wobble(int i, float amplitude, float phase) {
  return amplitude * sinf(0.37f * static_cast<float>(i) + phase);
}

// ---- flight controller
Quad_t g_quad;
Quad_CMD_t g_cmd;

void quad_feed(int i) {
  Quad_CurrentStatus_t &s = g_quad.current_status;
  s.gyro = {wobble(i, 0.2f, 0.0f), wobble(i, 0.2f, 1.0f), wobble(i, 0.1f, 2.0f)};
  s.eulr = {wobble(i, 0.1f, 0.5f), wobble(i, 0.05f, 1.5f), wobble(i, 0.05f, 2.5f)};
  s.alt = 1.0f + wobble(i, 0.1f, 0.3f);
  s.vel_z = wobble(i, 0.2f, 0.7f);
  g_cmd.throttle = 0.5f + wobble(i, 0.1f, 0.1f);
  g_cmd.yaw = wobble(i, 0.3f, 0.2f);
  g_cmd.pit = wobble(i, 0.3f, 0.4f);
  g_cmd.rol = wobble(i, 0.3f, 0.6f);
}

void quad_call(int i) {
  g_tick += 1u;
  quad_feed(i);
  bench_begin();
  Quad_Ctrl(&g_quad, &g_cmd);
  bench_end();
}

// Holds the arming gesture with the clock running in half seconds until the controller runs.
void quad_arm() {
  g_cmd = {};
  g_cmd.throttle = 0.0f;
  g_cmd.yaw = 1.0f;
  g_cmd.pit = -1.0f;
  g_cmd.rol = -1.0f;
  for (int n = 0; n < 32 && g_quad.fsm_states != RUNNING; ++n) {
    g_tick += 500u;
    Quad_Ctrl(&g_quad, &g_cmd);
  }
  if (g_quad.fsm_states != RUNNING) bench_write("bench: the controller did not arm\n");
}

const char *const kSlotNames[10] = {"Quad_Ctrl slot 0 (rate+angle+vertical)",
                                    "Quad_Ctrl slot 1 (rate)",
                                    "Quad_Ctrl slot 2 (rate)",
                                    "Quad_Ctrl slot 3 (rate)",
                                    "Quad_Ctrl slot 4 (rate+angle)",
                                    "Quad_Ctrl slot 5 (rate)",
                                    "Quad_Ctrl slot 6 (rate)",
                                    "Quad_Ctrl slot 7 (rate)",
                                    "Quad_Ctrl slot 8 (rate+angle)",
                                    "Quad_Ctrl slot 9 (rate)"};

// ---- components
AHRS_t g_ahrs;
AHRS_Eulr_t g_eulr;
AltitudeKalman g_alt;
KPID_t g_pid;
LowPassFilter2p_t g_lpf;

AHRS_Accl_t g_accl;
AHRS_Gyro_t g_gyro;
const AHRS_Magn_t kNoField = {0.0f, 0.0f, 0.0f};  // the board's field record is always zero

void ahrs_feed(int i) {
  g_accl = {wobble(i, 0.05f, 0.0f), wobble(i, 0.05f, 1.0f), 1.0f + wobble(i, 0.02f, 2.0f)};
  g_gyro = {wobble(i, 0.3f, 0.5f), wobble(i, 0.3f, 1.5f), wobble(i, 0.1f, 2.5f)};
}

void ahrs_update(int i) {
  ahrs_feed(i);
  bench_begin();
  AHRS_Update(&g_ahrs, &g_accl, &g_gyro, &kNoField);
  bench_end();
}

void ahrs_get_eulr(int i) {
  ahrs_feed(i + 100);  // a fresh attitude, outside the measurement
  AHRS_Update(&g_ahrs, &g_accl, &g_gyro, &kNoField);
  bench_begin();
  AHRS_GetEulr(&g_eulr, &g_ahrs);
  bench_end();
}

void alt_kalman_update(int i) {
  const float accel = wobble(i, 0.5f, 0.0f);
  const float baro = 1.0f + wobble(i, 0.2f, 1.0f);
  bench_begin();
  AltKalman_Update(&g_alt, accel, baro, 0.002f);
  bench_end();
}

void pid_calc(int i) {
  const float sp = wobble(i, 0.5f, 0.0f);
  const float fb = wobble(i, 0.4f, 1.0f);
  bench_begin();
  PID_Calc(&g_pid, sp, fb, 0.0f, 0.0025f);
  bench_end();
}

void lpf_apply(int i) {
  const float x = wobble(i, 1.0f, 0.0f);
  bench_begin();
  LowPassFilter2p_Apply(&g_lpf, x);
  bench_end();
}

// ---- receiver frame and command mapping
uint8_t g_frame[DEVICE_AT9S_FRAME_LEN];
DEVICE_AT9S_t g_at9s;
COMP_AT9S_CMD_t g_rc_cmd;

// Packs twelve 11-bit channels end to end from byte 1, as the receiver sends them.
void frame_feed(int i) {
  uint16_t ch[12];
  for (int c = 0; c < 4; ++c)
    ch[c] = static_cast<uint16_t>(1024.0f + wobble(i, 600.0f, 0.5f * static_cast<float>(c)));
  for (int c = 4; c < 12; ++c)
    ch[c] = (c + i) % 3 == 0 ? 353u : ((c + i) % 3 == 1 ? 1024u : 1694u);
  for (uint8_t &b : g_frame)
    b = 0u;
  g_frame[0] = 0x0Fu;
  for (int bit = 0; bit < 12 * 11; ++bit) {
    if ((ch[bit / 11] >> (bit % 11)) & 1u)
      g_frame[1 + bit / 8] = static_cast<uint8_t>(g_frame[1 + bit / 8] | (1u << (bit % 8)));
  }
}

void at9s_parse_raw(int i) {
  frame_feed(i);
  bench_begin();
  DEVICE_AT9S_ParseRaw(g_frame, &g_at9s);
  bench_end();
}

void at9s_cmd_parse_rc(int i) {
  frame_feed(i);
  DEVICE_AT9S_ParseRaw(g_frame, &g_at9s);
  bench_begin();
  COMP_AT9S_CMD_ParseRc(&g_at9s, &g_rc_cmd);
  bench_end();
}

// ---- IMU sample
const BMI088_Cali_t kGyroCali = {{0.0012f, -0.0031f, 0.0007f}};
BMI088_t g_bmi;

void put_le16(int at, float value) {
  const auto v = static_cast<uint16_t>(static_cast<int16_t>(value));
  g_imu_bytes[at] = static_cast<uint8_t>(v & 0xFFu);
  g_imu_bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

void imu_feed(int i) {
  for (uint8_t &b : g_imu_bytes)
    b = 0u;
  put_le16(1, wobble(i, 300.0f, 0.0f));
  put_le16(3, wobble(i, 300.0f, 1.0f));
  put_le16(5, 5460.0f + wobble(i, 100.0f, 2.0f));
  put_le16(7, wobble(i, 900.0f, 0.5f));
  put_le16(9, wobble(i, 900.0f, 1.5f));
  put_le16(11, wobble(i, 300.0f, 2.5f));
  g_imu_bytes[17] = static_cast<uint8_t>(0x88 + i);  // about 40 degrees Celsius
  g_imu_bytes[18] = 0x40u;
  BMI088_AcclStartDmaRecv();
}

void bmi088_parse_accl(int i) {
  imu_feed(i);
  bench_begin();
  BMI088_ParseAccl(&g_bmi);
  bench_end();
}

void bmi088_parse_gyro(int i) {
  imu_feed(i);
  bench_begin();
  BMI088_ParseGyro(&g_bmi);
  bench_end();
}

// ---- barometer and height estimator
// The chip measures 128 times a second and the height thread reads it 500 times: a new pressure
// every fourth cycle, the same one in between.
void baro_feed(int i) {
  const int32_t raw_p = -3145728 + 400 * (i / 4);  // about 2.5 Pa per new result
  const int32_t raw_t = 786432 + 8 * (i / 4);
  const auto put24 = [](uint8_t reg, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    g_baro_regs[reg] = static_cast<uint8_t>(u >> 16);
    g_baro_regs[reg + 1] = static_cast<uint8_t>(u >> 8);
    g_baro_regs[reg + 2] = static_cast<uint8_t>(u);
  };
  put24(0x00u, raw_p);
  put24(0x03u, raw_t);
}

void baro_setup() {
  spl06_calib_param = {209, -270, 80557, -51345, -2826, 1232, -7433, 12, -1396};
  spl06.i32kP = 7864320;  // 8-fold oversampling, as SPL06_Init configures
  spl06.i32kT = 7864320;
}

int32_t g_temp, g_press, g_height_mm;

void spl06_update(int i) {
  baro_feed(i);
  bench_begin();
  SPL06_Update(&g_temp, &g_press);
  bench_end();
}

void spl06_height(int i) {
  baro_feed(i);
  SPL06_Update(&g_temp, &g_press);
  bench_begin();
  g_height_mm = SPL06_CaculateHeight(g_press);
  bench_end();
}

float g_est_height, g_est_velocity;

void height_cycle(int i) {
  g_tick += 2u;
  baro_feed(i);
  ahrs_feed(i);
  const AHRS_Quaternion_t q = {0.9998f, 0.01f, -0.015f, 0.002f};
  bench_begin();
  HeightEstimation_GetHeight(&g_est_height, &g_est_velocity, g_accl, q);
  bench_end();
}

void baseline(int) {
  bench_begin();
  bench_end();
}

struct Case {
  const char *name;
  float per_ms;  // calls per millisecond in the running firmware; 0: inside another row
  int calls;
  void (*one_call)(int i);
};

// Rates: the attitude thread runs at the IMU's 400 Hz (sample parse, estimator step, angles,
// heater PID); the height thread at 500 Hz (one estimator cycle, which holds the barometer
// compensation, the height conversion, one filter step and one Kalman step: those rows are 0);
// the command thread once per receiver frame, every 14 ms in the receiver's default mode. The
// flight controller's own PID and filter work is inside its Quad_Ctrl rows.
constexpr float kFramesPerMs = 1.0f / 14.0f;
const Case kCases[] = {
    {"BMI088_ParseAccl (with temperature)", 0.4f, 8, bmi088_parse_accl},
    {"BMI088_ParseGyro", 0.4f, 8, bmi088_parse_gyro},
    {"AHRS_Update", 0.4f, 8, ahrs_update},
    {"AHRS_GetEulr", 0.4f, 8, ahrs_get_eulr},
    {"PID_Calc (heater)", 0.4f, 8, pid_calc},
    {"DEVICE_AT9S_ParseRaw", kFramesPerMs, 8, at9s_parse_raw},
    {"COMP_AT9S_CMD_ParseRc", kFramesPerMs, 8, at9s_cmd_parse_rc},
    {"HeightEstimation_GetHeight (cycle)", 0.5f, 16, height_cycle},
    {"SPL06_Update (compensation, bus stubbed)", 0.0f, 16, spl06_update},
    {"SPL06_CaculateHeight", 0.0f, 16, spl06_height},
    {"AltKalman_Update", 0.0f, 8, alt_kalman_update},
    {"LowPassFilter2p_Apply (height)", 0.0f, 8, lpf_apply},
};

void write_uint(uint32_t v) {
  char buf[12];
  int n = 0;
  do {
    buf[10 - n++] = static_cast<char>('0' + v % 10u);
    v /= 10u;
  } while (v != 0u);
  buf[11] = '\0';
  bench_write(&buf[11 - n]);
}

// "rate <per_ms * 1000> <name>": the row's calls per second, an integer.
void write_rate(const char *name, float per_ms) {
  bench_write("rate ");
  write_uint(static_cast<uint32_t>(per_ms * 1000.0f + 0.5f));
  bench_write(" ");
  bench_write(name);
  bench_write("\n");
}

void label(const char *name) {
  bench_write("seg ");
  bench_write(name);
  bench_write("\n");
}

}  // namespace

extern "C" int bench_main(void) {
  for (int i = 0; i < 4; ++i) {
    label("baseline");
    baseline(i);
  }

  Config_RobotParam_t *config = Config_GetRobotParam();
  Quad_Init(&g_quad, &config->quad_params, &g_cmd, 1000.0f);
  write_rate("Quad_Ctrl disarmed", 0.0f);
  for (int i = 0; i < 4; ++i) {
    label("Quad_Ctrl disarmed");
    quad_call(i);
  }
  quad_arm();
  for (const char *slot : kSlotNames)
    write_rate(slot, 0.1f);
  for (int i = 0; i < 30; ++i) {
    // cnt_1ms advances inside the call: the slot this call runs is the next count.
    label(kSlotNames[(cnt_1ms + 1u) % 10u]);
    quad_call(i);
  }

  AHRS_Init(&g_ahrs, &kNoField, 400.0f);
  AltKalman_Init(&g_alt);
  PID_Init(&g_pid, KPID_MODE_CALC_D, 400.0f, &config->quad_params.pid.pit_omg);
  LowPassFilter2p_Init(&g_lpf, 500.0f, 10.0f);
  g_bmi.cali = &kGyroCali;
  baro_setup();
  for (const Case &c : kCases) {
    write_rate(c.name, c.per_ms);
    for (int i = 0; i < c.calls; ++i) {
      label(c.name);
      c.one_call(i);
    }
  }
  bench_write("done\n");
  return 0;
}
