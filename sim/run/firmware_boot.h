// The default scenario: power the board on with the firmware's own vector table and report the
// boot as a timeline (clock tree, peripheral set-up, kernel start, threads and queues, heap, pins
// and PWM outputs) and how the run ended. Built into orvane-sim only, which links the firmware.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/mcu/core.h"

namespace sim::run {

struct BootOptions {
  std::uint64_t duration_ns = 10'000'000'000ull;
  std::string trace_path;  // empty: no kernel trace
  std::string vcd_path;    // empty: no pin waveforms
  bool imu = true;         // false: no IMU fitted (to measure what its path costs)
};

struct BootReport {
  Ending ending = Ending::kRunning;
  std::string detail;
  std::uint64_t virtual_ns = 0;
  std::vector<std::string> lines;   // the timeline, ready to print
  std::vector<std::string> errors;  // outputs that could not be written
};

BootReport run_firmware_boot(const BootOptions &options);

}  // namespace sim::run
