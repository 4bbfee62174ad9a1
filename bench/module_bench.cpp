// Host cost of one Quad_Ctrl call while running. The heaviest call is the one that brings the loop
// counter round to zero: vertical loop, angle loop, rate loop, mixer and output all run. The
// measured state wobbles through a small table so the loops never settle to a fixed point.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>

#include "bsp/pwm.h"
#include "bsp/time.h"
#include "config.h"
#include "quad.h"
#include "wobble.h"

namespace {

uint64_t g_now_us = 0;
std::array<float, BSP_PWM_NUM> g_duty{};

using bench::kTable;

std::array<float, kTable> Wobble(float amplitude) {
  return bench::Wobble(amplitude, 23.0);
}

// A controller already past arming and spin-up.
void StartRunning(Quad_t *q, Quad_CMD_t *cmd) {
  *q = Quad_t{};
  *cmd = Quad_CMD_t{};
  cmd->throttle = 0.5f;
  Quad_Init(q, &Config_GetRobotParam()->quad_params, cmd, 1000.0f);
  q->fsm_states = RUNNING;
}

void Run(benchmark::State &state, bool heaviest) {
  static Quad_t q;
  static Quad_CMD_t cmd;
  StartRunning(&q, &cmd);
  const auto angle = Wobble(0.2f);
  const auto rate = Wobble(1.5f);
  const auto vel = Wobble(0.5f);
  std::size_t n = 0;
  for (auto _ : state) {
    g_now_us += 1000u;
    q.current_status.eulr.pit = angle[n];
    q.current_status.eulr.rol = angle[(n + 64) % kTable];
    q.current_status.gyro = {rate[n], rate[(n + 32) % kTable], rate[(n + 96) % kTable]};
    q.current_status.vel_z = vel[n];
    cmd.pit = angle[(n + 128) % kTable];
    n = (n + 1) % kTable;
    // 9 makes this call the one at which every loop runs; 1 a rate-loop-only call.
    cnt_1ms = heaviest ? 9u : 1u;
    benchmark::DoNotOptimize(Quad_Ctrl(&q, &cmd));
  }
  benchmark::DoNotOptimize(g_duty);
}

void BM_Quad_Ctrl_Running_AllLoops(benchmark::State &state) {
  Run(state, true);
}
void BM_Quad_Ctrl_Running_RateLoopOnly(benchmark::State &state) {
  Run(state, false);
}

BENCHMARK(BM_Quad_Ctrl_Running_AllLoops);
BENCHMARK(BM_Quad_Ctrl_Running_RateLoopOnly);

}  // namespace

// The board layer as far as the controller reaches it: duties land in an array, the clock is the
// benchmark's own.
int8_t BSP_PWM_Start(BSP_PWM_Channel_t ch) {
  return ch < BSP_PWM_NUM ? 0 : -1;
}
int8_t BSP_PWM_Stop(BSP_PWM_Channel_t ch) {
  return ch < BSP_PWM_NUM ? 0 : -1;
}
int8_t BSP_PWM_SetComp(BSP_PWM_Channel_t ch, float duty_cycle) {
  if (ch >= BSP_PWM_NUM) return -1;
  g_duty[ch] = duty_cycle;
  return 0;
}
uint64_t BSP_TIME_Get_us(void) {
  return g_now_us;
}
uint64_t BSP_TIME_Get(void) {
  return g_now_us;
}
