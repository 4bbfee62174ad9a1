// Host cost of the simulator's hot paths. Each figure is reported per unit as a counter:
//   switch_ns      host time of one kernel thread switch (yield -> PendSV -> fiber switch)
//   fiber_ns       host time of one bare fiber switch (for reference)
//   entry_ns       host time of one platform call (__NOP on a thread)
//   ns_at_ns       host time of one cycle -> virtual ns conversion (at 168 MHz, after the switch)
//   for_ns_ns      host time of one ns -> cycles conversion (cycles_for_ns)
//   rtf            virtual seconds per wall-clock second of the synthetic firmware-shaped load
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

#include "bench/kernel_demo.h"
#include "cmsis_os2.h"
#include "sim/mcu/board.h"
#include "sim_rtos.h"
#include "stm32f407xx.h"
#include "task.h"

namespace {

using Clock = std::chrono::steady_clock;
double ns_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void spin_irq() {
  for (;;) {
  }
}
void systick() {
  if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

void (*g_main)() = nullptr;
void reset() {
  g_main();
}

std::array<sim::IsrHandler, sim::exc::kVectorCount> vectors() {
  std::array<sim::IsrHandler, sim::exc::kVectorCount> v{};
  v.fill(&spin_irq);
  v[0] = nullptr;
  v[sim::exc::kReset] = &reset;
  v[sim::exc::kSvCall] = &SVC_Handler;
  v[sim::exc::kPendSv] = &PendSV_Handler;
  v[sim::exc::kSysTick] = &systick;
  return v;
}

void yielder(void *) {
  for (;;)
    osThreadYield();
}
void nopper(void *) {
  for (;;)
    __NOP();
}

void start_with(osThreadFunc_t f, int n) {
  osKernelInitialize();
  for (int i = 0; i < n; ++i)
    osThreadNew(f, nullptr, nullptr);
  osKernelStart();
}

void BM_KernelThreadSwitch(benchmark::State &state) {
  static const auto v = vectors();
  sim::Board board;
  g_main = [] { start_with(yielder, 2); };
  board.power_on(v.data());
  board.run_for(1'000'000);
  std::uint64_t switches = 0;
  double ns = 0;
  for (auto _ : state) {
    const std::uint64_t s0 = sim::rtos::switch_count();
    const auto t0 = Clock::now();
    board.run_for(10'000'000);  // 10 ms virtual
    ns += ns_since(t0);
    switches += sim::rtos::switch_count() - s0;
  }
  state.counters["switch_ns"] = ns / static_cast<double>(switches);
}
BENCHMARK(BM_KernelThreadSwitch)->Unit(benchmark::kMillisecond);

void BM_FiberSwitch(benchmark::State &state) {
  constexpr int kRoundTrips = 10000;
  sim::Board board;
  std::uint64_t switches = 0;
  double ns = 0;
  for (auto _ : state) {
    sim::Context *pb = nullptr;
    sim::Context a("a", 64 * 1024, [&] {
      for (int i = 0; i < kRoundTrips; ++i)
        sim::switch_to(*pb);  // a -> b -> a
    });
    sim::Context b("b", 64 * 1024, [&] {
      for (;;)
        sim::switch_to(a);
    });
    pb = &b;
    const auto t0 = Clock::now();
    sim::switch_to(a);  // back here when a's body ends
    ns += ns_since(t0);
    switches += 2 * kRoundTrips;
  }
  state.counters["fiber_ns"] = ns / static_cast<double>(switches);
}
BENCHMARK(BM_FiberSwitch)->Unit(benchmark::kMillisecond);

void BM_PlatformCall(benchmark::State &state) {
  static const auto v = vectors();
  sim::Board board;
  g_main = [] { start_with(nopper, 1); };
  board.power_on(v.data());
  board.run_for(1'000'000);
  std::uint64_t entries = 0;
  double ns = 0;
  for (auto _ : state) {
    const std::uint64_t e0 = board.core().entries();
    const auto t0 = Clock::now();
    board.run_for(1'000'000);  // 1 ms virtual: 16000 one-cycle entries at 16 MHz
    ns += ns_since(t0);
    entries += board.core().entries() - e0;
  }
  state.counters["entry_ns"] = ns / static_cast<double>(entries);
}
BENCHMARK(BM_PlatformCall)->Unit(benchmark::kMillisecond);

// The conversions models make at every recorded edge and scheduled wire event, at the clock the
// firmware runs at and with the half nanosecond the switch from 16 MHz leaves over.
void BM_CoreTimeConversions(benchmark::State &state) {
  constexpr std::uint64_t kCalls = 1'000'000;
  sim::Board board;
  sim::Core &core = board.core();
  core.enter(16'000'001);
  core.set_hz(168'000'000);
  const sim::Cycles c0 = core.now();
  std::uint64_t sum = 0;
  double ns_at = 0, for_ns = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (std::uint64_t i = 0; i < kCalls; ++i)
      sum += core.ns_at(c0 + i * 7);
    ns_at += ns_since(t0);
    t0 = Clock::now();
    for (std::uint64_t i = 0; i < kCalls; ++i)
      sum += core.cycles_for_ns(i * 1000);
    for_ns += ns_since(t0);
  }
  benchmark::DoNotOptimize(sum);
  const double calls = static_cast<double>(kCalls) * static_cast<double>(state.iterations());
  state.counters["ns_at_ns"] = ns_at / calls;
  state.counters["for_ns_ns"] = for_ns / calls;
}
BENCHMARK(BM_CoreTimeConversions)->Unit(benchmark::kMillisecond);

void BM_SyntheticFirmwareLoad(benchmark::State &state) {
  sim::bench::DemoOptions o;
  o.duration_ns = 60'000'000'000ull;  // one virtual minute
  double virtual_s = 0, wall_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const sim::bench::DemoResult r = sim::bench::run_kernel_demo(o);
    wall_s += ns_since(t0) * 1e-9;
    virtual_s += static_cast<double>(r.virtual_ns) / 1e9;
  }
  state.counters["rtf"] = virtual_s / wall_s;
}
BENCHMARK(BM_SyntheticFirmwareLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
