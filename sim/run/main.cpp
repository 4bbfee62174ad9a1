// orvane-sim: runs the built-in default scenario (the real firmware booting on the simulated board)
// and prints its timeline; --demo runs the kernel demonstration instead.
#include <fmt/core.h>
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>

#include "sim/run/firmware_boot.h"
#include "sim/run/kernel_demo.h"

namespace {

// Boots the firmware with the command line's settings, prints the report lines it gets back, and
// turns the ending into the process exit status.
int run_boot(double duration_s, const std::string &trace, const std::string &vcd, bool no_imu) {
  sim::run::BootOptions o;
  o.imu = !no_imu;
  o.duration_ns = static_cast<std::uint64_t>(duration_s * 1e9);
  o.trace_path = trace;
  o.vcd_path = vcd;
  // The steady clock never goes backwards, so a change of the system time cannot distort the
  // measured duration.
  const auto t0 = std::chrono::steady_clock::now();
  const sim::run::BootReport r = sim::run::run_firmware_boot(o);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double virt = static_cast<double>(r.virtual_ns) / 1e9;

  fmt::print("Orvane simulator: firmware boot on the simulated board\n");
  for (const std::string &l : r.lines)
    fmt::print("{}\n", l);
  // The factor is virtual time over wall time: 10 virtual seconds in 0.5 s print as 20x. A wall
  // time of zero prints 0 instead of dividing by it.
  fmt::print("wall time {:.3f} s for {:.3f} virtual s, real-time factor {:.0f}x\n", wall, virt,
             wall > 0 ? virt / wall : 0.0);
  if (!trace.empty()) fmt::print("trace: {}\n", trace);
  if (!vcd.empty()) fmt::print("pin waveforms: {}\n", vcd);
  // Scripts can rely on the status: any ending other than kRanToEnd gives 1.
  return r.ending == sim::Ending::kRanToEnd ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Orvane simulator: boots the firmware on the simulated board"};
  double duration_s = 10.0;
  std::string trace, vcd;
  bool demo = false, no_imu = false;
  // The check refuses zero and negative durations, so the later conversion to unsigned nanoseconds
  // starts from a positive number.
  app.add_option("--duration", duration_s, "virtual seconds to run")->check(CLI::PositiveNumber);
  app.add_option("--trace", trace, "write a kernel trace (Chrome/Perfetto JSON) to this file");
  app.add_option("--vcd", vcd, "write the PWM pin waveforms (VCD) to this file");
  app.add_flag("--no-imu", no_imu, "leave the IMU and its heater off the board");
  app.add_flag("--demo", demo, "run the firmware-shaped kernel demonstration instead");
  // The macro returns from main on a bad argument or on --help, so nothing below runs in those
  // cases.
  CLI11_PARSE(app, argc, argv);
  // The boot is the default. Of the options, only the duration and the trace path carry over to
  // the demonstration; --vcd and --no-imu apply to the boot alone.
  if (!demo) return run_boot(duration_s, trace, vcd, no_imu);

  sim::run::DemoOptions o;
  // Seconds become whole nanoseconds, so 2.5 gives 2,500,000,000.
  o.duration_ns = static_cast<std::uint64_t>(duration_s * 1e9);
  o.trace_path = trace;
  const auto t0 = std::chrono::steady_clock::now();
  const sim::run::DemoResult r = sim::run::run_kernel_demo(o);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double virt = static_cast<double>(r.virtual_ns) / 1e9;

  fmt::print("Orvane simulator: kernel demonstration (firmware-shaped thread set)\n");
  // The detail appears in brackets only when there is one, so a plain ending prints just its name.
  fmt::print("  run ended:        {}{}\n", sim::ending_name(r.ending),
             r.detail.empty() ? "" : " (" + r.detail + ")");
  fmt::print("  virtual time:     {:.3f} s ({} kernel ticks)\n", virt, r.ticks);
  fmt::print("  thread switches:  {}\n", r.switches);
  fmt::print("  sensor interrupts:{:>8}\n", r.sensor_interrupts);
  fmt::print("  loops:            attitude {}, height {}, control {}, indicator {}\n",
             r.loops_attitude, r.loops_height, r.loops_control, r.loops_indicator);
  // Dropped puts and empty gets are expected here, because the demonstration's threads use their
  // queues without waiting and run at different rates.
  fmt::print("  queue traffic:    {} puts ({} dropped on full), {} gets ({} found empty)\n", r.puts,
             r.put_full, r.gets, r.get_empty);
  fmt::print("  kernel heap:      {} bytes free, {} minimum ever\n", r.heap_free, r.heap_min_free);
  fmt::print("  platform entries: {}\n", r.entries);
  fmt::print("  wall time:        {:.3f} s, real-time factor {:.0f}x\n", wall,
             wall > 0 ? virt / wall : 0.0);
  if (!trace.empty()) fmt::print("  trace:            {}\n", trace);
  const bool ok = r.ending == sim::Ending::kRanToEnd;
  return ok ? 0 : 1;
}
