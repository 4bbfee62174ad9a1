// The kernel demonstration: a small thread set shaped like the firmware's (threads paced at 400,
// 500, 1000 and 100 Hz, flag waits released by a 400 Hz interrupt, queue traffic between them),
// run on a bare simulated board of its own (no MCU models, no chips). The synthetic load of the
// kernel benchmarks, a test's traced program, and bench_kernel_demo's run.
#pragma once

#include <cstdint>
#include <string>

#include "sim/mcu/core.h"

namespace sim::bench {

struct DemoResult {
  Ending ending = Ending::kRunning;
  std::string detail;
  std::uint64_t virtual_ns = 0;
  std::uint64_t ticks = 0;
  std::uint64_t switches = 0;
  std::uint64_t puts = 0, put_full = 0, gets = 0, get_empty = 0;
  std::uint64_t sensor_interrupts = 0;
  std::uint64_t loops_attitude = 0, loops_height = 0, loops_control = 0, loops_indicator = 0;
  std::size_t heap_free = 0, heap_min_free = 0;
  std::uint64_t entries = 0;  // platform entries made
};

struct DemoOptions {
  std::uint64_t duration_ns = 10'000'000'000ull;
  std::string trace_path;  // empty: no trace
};

// Powers on a board, runs the demonstration and tears the board down again.
DemoResult run_kernel_demo(const DemoOptions &options);

}  // namespace sim::bench
