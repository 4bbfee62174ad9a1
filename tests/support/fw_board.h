// Boards for tests that run the firmware on the simulated MCU, both made by the machine builder.
//
// FirmwareBoard powers on with the firmware's own vector table: reset runs Reset_Handler and the
// firmware's main, exactly as on the board. ThreadBoard boots the same firmware, but at kernel
// start the firmware's threads are removed and one test thread takes their place, so that
// board-layer calls that block or wait on the kernel can be exercised from a real thread with the
// firmware's peripheral set-up and interrupt handlers live.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/machine/firmware_machine.h"
#include "sim/machine/machine.h"
#include "sim/mcu/board.h"
#include "sim/mcu/mcu.h"

namespace fwtest {

inline constexpr std::uint64_t kMs = 1'000'000;  // virtual nanoseconds

// A machine record with the barometer left off the board, for tests about the bare bus or about
// what the firmware does with no chip answering.
sim::machine::MachineConfig without_barometer(sim::machine::MachineConfig base = {});
// A machine whose IMU is fitted but does not answer (both chips absent: the bus reads as its
// released data line, no data-ready line moves), for tests of everything else.
inline sim::machine::MachineConfig imu_absent(sim::machine::MachineConfig c = {}) {
  c.imu.accel_faults.set(sim::kit::Fault::kAbsent);
  c.imu.gyro_faults.set(sim::kit::Fault::kAbsent);
  return c;
}

class FirmwareBoard : public sim::machine::Machine {
 public:
  explicit FirmwareBoard(sim::McuConfig config = {});
  explicit FirmwareBoard(sim::machine::MachineConfig config);

  // Powers on and runs until every peripheral is set up, stopping just before the kernel is
  // initialised. kConditionMet when set-up completed.
  sim::Ending run_to_setup_done(std::uint64_t max_ns = 2000 * kMs);
};

class ThreadBoard : public sim::machine::Machine {
 public:
  // `start_tick`: the kernel tick count the scheduler starts from (to reach the 32-bit wrap).
  explicit ThreadBoard(std::uint64_t start_tick = 0);
  // From a machine record of the test's own (its chips, faults, start tick).
  explicit ThreadBoard(sim::machine::MachineConfig base);

  // Boots (first call only), runs `body` in the test thread and returns true once it has
  // finished, false if it did not finish within `max_ns` of virtual time.
  bool run(std::function<void()> body, std::uint64_t max_ns = 1000 * kMs);
  // The same for exactly `ns` of virtual time, without a stop condition: a condition is looked at
  // on every platform entry, so none of them takes its common path under run().
  bool run_for_exactly(std::function<void()> body, std::uint64_t ns);

 private:
  void boot();
  bool booted_ = false;
};

}  // namespace fwtest
