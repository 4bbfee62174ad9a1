// One booted firmware per process (its module state is cleared only by a power-on), shared by the
// benchmarks below. ORVANE_BENCH_IMU=absent boots it with no IMU fitted, to measure the IMU path's
// share.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bsp/pwm.h"
#include "bsp/time.h"
#include "tests/support/fw_board.h"

namespace {

fwtest::FirmwareBoard &booted() {
  static fwtest::FirmwareBoard *b = [] {
    // ORVANE_BENCH_NO_BAROMETER=1 leaves the barometer off the board, for a figure without the
    // bit-banged bus's busy-waits answered; ORVANE_BENCH_IMU=absent leaves the IMU unfitted.
    const char *no_baro = std::getenv("ORVANE_BENCH_NO_BAROMETER");
    sim::machine::MachineConfig c = no_baro != nullptr && no_baro[0] == '1'
                                        ? fwtest::without_barometer()
                                        : sim::machine::MachineConfig{};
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
  const std::uint64_t entries0 = b.core().entries();
  for (auto _ : state)
    b.run_for(fwtest::kMs);
  state.SetItemsProcessed(state.iterations());
  // Platform entries (clock reads, pin writes, kernel calls, ...) per virtual millisecond.
  state.counters["entries_per_ms"] =
      static_cast<double>(b.core().entries() - entries0) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirmwareRunsOneVirtualMillisecond);

// The receiver path's host cost: the firmware running one virtual second with the receiver
// silent, sending every 14 ms, every 7 ms, and every 7 ms with PC11 held idle instead of following
// each bit. items/s reads as virtual seconds per wall second (the real-time factor).
void BM_FirmwareRunsOneVirtualSecondWithTheReceiver(benchmark::State &state) {
  fwtest::FirmwareBoard &b = booted();
  sim::ReceiverModel &rx = *b.part<sim::ReceiverModel>();
  rx.link_regained();
  if (state.range(0) == 0) rx.link_lost_silent();
  rx.set_mode(state.range(0) == 14 ? sim::ReceiverMode::kNormal : sim::ReceiverMode::kHighSpeed);
  rx.set_drive_bits(state.range(1) != 0);
  for (auto _ : state)
    b.run_for(1000 * fwtest::kMs);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "silent" : (state.range(1) ? "bit edges" : "idle level"));
}
BENCHMARK(BM_FirmwareRunsOneVirtualSecondWithTheReceiver)
    ->Args({0, 1})
    ->Args({14, 1})
    ->Args({7, 1})
    ->Args({7, 0})
    ->Unit(benchmark::kMillisecond);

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
