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
#include "ahrs.h"
#include "bsp/pwm.h"
#include "filter.h"
#include "module/config.h"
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

// Rates: the attitude thread runs at the IMU's 400 Hz (estimator step, angles, heater PID); the
// height thread at 500 Hz (one filter step, one Kalman step). The flight controller's own PID and
// filter work is inside its Quad_Ctrl rows.
const Case kCases[] = {
    {"AHRS_Update", 0.4f, 8, ahrs_update},
    {"AHRS_GetEulr", 0.4f, 8, ahrs_get_eulr},
    {"AltKalman_Update", 0.5f, 8, alt_kalman_update},
    {"PID_Calc (heater)", 0.4f, 8, pid_calc},
    {"LowPassFilter2p_Apply (height)", 0.5f, 8, lpf_apply},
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
