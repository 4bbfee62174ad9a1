// Boards for tests that run the firmware on the simulated MCU.
//
// FirmwareBoard powers on with the firmware's own vector table: reset runs Reset_Handler and the
// firmware's main, exactly as on the board. ThreadBoard runs the firmware's peripheral set-up and
// then starts the kernel with a single test thread, so that board-layer calls that block or wait
// on the kernel can be exercised from a real thread with the firmware's interrupt handlers live.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/mcu/board.h"
#include "sim/mcu/mcu.h"

namespace fwtest {

inline constexpr std::uint64_t kMs = 1'000'000;  // virtual nanoseconds

class FirmwareBoard {
 public:
  explicit FirmwareBoard(sim::McuConfig config = {});
  sim::Board &board() { return board_; }
  sim::Mcu &mcu() { return mcu_; }

  // Powers on and runs until every peripheral is set up, stopping just before the kernel is
  // initialised. kConditionMet when set-up completed.
  sim::Ending run_to_setup_done(std::uint64_t max_ns = 2000 * kMs);
  // Powers on (if not yet) and runs for `ns` more.
  sim::Ending run_for(std::uint64_t ns);

 private:
  void power_on_once();
  sim::Board board_;
  sim::Mcu &mcu_;
  bool powered_ = false;
};

class ThreadBoard {
 public:
  // `start_tick`: the kernel tick count the scheduler starts from (to reach the 32-bit wrap).
  explicit ThreadBoard(std::uint64_t start_tick = 0);
  sim::Board &board() { return board_; }
  sim::Mcu &mcu() { return mcu_; }

  // Boots (first call only), runs `body` in the test thread and returns true once it has
  // finished, false if it did not finish within `max_ns` of virtual time.
  bool run(std::function<void()> body, std::uint64_t max_ns = 1000 * kMs);

 private:
  sim::Board board_;
  sim::Mcu &mcu_;
  bool powered_ = false;
};

}  // namespace fwtest
