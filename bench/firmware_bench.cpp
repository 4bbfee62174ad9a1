// One booted firmware per process (its module state is cleared only by a power-on), shared by the
// benchmarks below. ORVANE_BENCH_IMU=absent boots it with no IMU fitted, to measure the IMU path's
// share.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "bsp/pwm.h"
#include "bsp/time.h"
#include "tests/support/fw_board.h"

namespace {

fwtest::FirmwareBoard &booted() {
  static fwtest::FirmwareBoard *b = [] {
    sim::run::MachineConfig c;
    const char *imu = std::getenv("ORVANE_BENCH_IMU");
    c.imu.present = imu == nullptr || std::strcmp(imu, "absent") != 0;
    auto *board = new fwtest::FirmwareBoard(c);
    board->run_for(3500 * fwtest::kMs);  // past the flight-control thread's start delay
    return board;
  }();
  return *b;
}

// Virtual milliseconds of the running firmware; items/s reads as virtual ms per wall second.
void BM_FirmwareRunsOneVirtualMillisecond(benchmark::State &state) {
  fwtest::FirmwareBoard &b = booted();
  for (auto _ : state)
    b.run_for(fwtest::kMs);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FirmwareRunsOneVirtualMillisecond);

void BM_PwmSetComp(benchmark::State &state) {
  booted();
  float duty = 0.3f;
  for (auto _ : state) {
    BSP_PWM_SetComp(BSP_PWM_MOTOR_OUT1, duty);
    duty = duty > 0.9f ? 0.3f : duty + 0.001f;
  }
}
BENCHMARK(BM_PwmSetComp);

void BM_TimeGetUs(benchmark::State &state) {
  booted();
  for (auto _ : state)
    benchmark::DoNotOptimize(BSP_TIME_Get_us());
}
BENCHMARK(BM_TimeGetUs);

}  // namespace
