// bench_kernel_demo: runs the kernel demonstration (the firmware-shaped thread set on a bare
// board) and prints what the kernel did: switches, interrupts, each thread's loops, queue traffic,
// heap, platform entries and the real-time factor. --duration S (virtual seconds, default 10),
// --trace FILE (the kernel trace). Bad input ends it with a message and exit status 2; a run that
// does not reach its end exits with 1.
#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/kernel_demo.h"
#include "sim/record/output_file.h"
#include "sim/record/scenario.h"

namespace {

constexpr int kBadInput = 2;

int refuse(const std::string &what) {
  fmt::print(stderr, "bench_kernel_demo: {}\n", what);
  return kBadInput;
}

int run_demo(std::uint64_t duration_ns, const std::string &trace) {
  sim::bench::DemoOptions o;
  o.duration_ns = duration_ns;
  o.trace_path = trace;
  const auto t0 = std::chrono::steady_clock::now();
  const sim::bench::DemoResult r = sim::bench::run_kernel_demo(o);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double virt = static_cast<double>(r.virtual_ns) / 1e9;

  fmt::print("Orvane simulator: kernel demonstration (firmware-shaped thread set)\n");
  fmt::print("  run ended:        {}{}\n", sim::ending_name(r.ending),
             r.detail.empty() ? "" : " (" + r.detail + ")");
  fmt::print("  virtual time:     {:.3f} s ({} kernel ticks)\n", virt, r.ticks);
  fmt::print("  thread switches:  {}\n", r.switches);
  fmt::print("  sensor interrupts:{:>8}\n", r.sensor_interrupts);
  fmt::print("  loops:            attitude {}, height {}, control {}, indicator {}\n",
             r.loops_attitude, r.loops_height, r.loops_control, r.loops_indicator);
  fmt::print("  queue traffic:    {} puts ({} dropped on full), {} gets ({} found empty)\n", r.puts,
             r.put_full, r.gets, r.get_empty);
  fmt::print("  kernel heap:      {} bytes free, {} minimum ever\n", r.heap_free, r.heap_min_free);
  fmt::print("  platform entries: {}\n", r.entries);
  fmt::print("  wall time:        {:.3f} s, real-time factor {:.0f}x\n", wall,
             wall > 0 ? virt / wall : 0.0);
  if (!trace.empty()) fmt::print("  trace:            {}\n", trace);
  return r.ending == sim::Ending::kRanToEnd ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Orvane kernel demonstration: a firmware-shaped thread set on a bare board"};
  std::optional<double> duration_s;
  std::string trace;
  app.add_option("--duration", duration_s, "virtual seconds to run (default 10)");
  app.add_option("--trace", trace, "kernel trace (Chrome/Perfetto JSON)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return refuse(fmt::format("{} (see --help)", e.what()));
  }
  std::uint64_t duration_ns = 10'000'000'000ull;
  try {
    if (duration_s) duration_ns = sim::record::seconds_to_ns(*duration_s, "--duration");
  } catch (const sim::record::ScenarioError &e) {
    return refuse(e.what());
  }
  if (duration_s && duration_ns == 0) return refuse("--duration: must be above 0");
  const std::vector<std::string> bad = sim::record::check_output_set({{"kernel trace", trace}});
  if (!bad.empty()) return refuse(bad.front());
  return run_demo(duration_ns, trace);
}
