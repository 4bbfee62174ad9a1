// Host cost of one call of each control or estimation step that runs every millisecond or every
// inertial sample. Inputs cycle through a small table of plausible values so that the compiler can
// neither fold the work nor let the state run off to a degenerate fixed point.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>

#include "AltitudeKalman.h"
#include "ahrs.h"
#include "filter.h"
#include "pid.h"
#include "wobble.h"

namespace {

using bench::kTable;

std::array<float, kTable> Wobble(float amplitude) {
  return bench::Wobble(amplitude, 17.0);
}

void BM_PID_Calc(benchmark::State &state) {
  // A rate loop: computed derivative through a 30 Hz feedback filter, clamped output.
  const KPID_Params_t param = {1.0f, 0.12f, 0.3f, 0.004f, 0.3f, 0.5f, 30.0f, 0.0f};
  KPID_t pid;
  PID_Init(&pid, KPID_MODE_CALC_D, 1000.0f, &param);
  const auto fb = Wobble(2.0f);
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PID_Calc(&pid, 0.5f, fb[n], 0.0f, 0.001f));
    n = (n + 1) % kTable;
  }
}
BENCHMARK(BM_PID_Calc);

void BM_LowPassFilter2p_Apply(benchmark::State &state) {
  LowPassFilter2p_t f;
  LowPassFilter2p_Init(&f, 1000.0f, 30.0f);
  const auto in = Wobble(1.0f);
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LowPassFilter2p_Apply(&f, in[n]));
    n = (n + 1) % kTable;
  }
}
BENCHMARK(BM_LowPassFilter2p_Apply);

// A vehicle hovering with small attitude changes: gravity about +z, rates of a few tenths rad/s.
void RunAhrs(benchmark::State &state, const AHRS_Magn_t &magn) {
  AHRS_t ahrs;
  AHRS_Init(&ahrs, &magn, 400.0f);
  const auto tilt = Wobble(0.05f);
  const auto rate = Wobble(0.3f);
  std::size_t n = 0;
  for (auto _ : state) {
    const AHRS_Accl_t accl = {tilt[n], -tilt[(n + 64) % kTable], 1.0f};
    const AHRS_Gyro_t gyro = {rate[n], rate[(n + 32) % kTable], rate[(n + 96) % kTable]};
    benchmark::DoNotOptimize(AHRS_Update(&ahrs, &accl, &gyro, &magn));
    benchmark::DoNotOptimize(ahrs.quat);
    n = (n + 1) % kTable;
  }
}

void BM_AHRS_Update_SixAxis(benchmark::State &state) {
  RunAhrs(state, AHRS_Magn_t{0.0f, 0.0f, 0.0f});  // what the attitude thread hands over
}
BENCHMARK(BM_AHRS_Update_SixAxis);

void BM_AHRS_Update_NineAxis(benchmark::State &state) {
  RunAhrs(state, AHRS_Magn_t{0.25f, 0.05f, -0.43f});
}
BENCHMARK(BM_AHRS_Update_NineAxis);

void BM_AltKalman_Update(benchmark::State &state) {
  AltitudeKalman kf;
  AltKalman_Init(&kf);
  const auto accel = Wobble(0.5f);
  const auto baro = Wobble(0.2f);
  std::size_t n = 0;
  for (auto _ : state) {
    AltKalman_Update(&kf, accel[n], 1.0f + baro[(n + 40) % kTable], 0.002f);
    benchmark::DoNotOptimize(kf);
    n = (n + 1) % kTable;
  }
}
BENCHMARK(BM_AltKalman_Update);

}  // namespace
