/*
 * Builds simulated machines that boot the firmware, and hands test bodies to a thread inside one.
 * The run methods of ThreadBoard boot it once, store the body in file-wide variables and advance
 * the simulation; test_thread finds the body there, runs it and marks it done. All ThreadBoards
 * share these variables, and constructing one clears them.
 */
#include "tests/support/fw_board.h"

#include <utility>

#include "cmsis_os2.h"
#include "sim_rtos.h"

namespace fwtest {

namespace {

sim::machine::MachineConfig with_mcu(sim::McuConfig mcu) {
  sim::machine::MachineConfig c;
  c.mcu = std::move(mcu);
  return c;
}

// ---- the test thread of ThreadBoard

std::function<void()> g_body;
bool g_body_pending = false;
bool g_body_done = false;

// Polls for a body once per tick, so the harness never has to call into the kernel.
void test_thread(void *) {
  while (true) {
    if (g_body_pending) {
      // Cleared before the call so that one hand-over runs the body once; done is set only after
      // it returns.
      g_body_pending = false;
      g_body();
      g_body_done = true;
    }
    osDelay(1);
  }
}

void add_test_thread() {
  osThreadAttr_t attr = {};
  attr.name = "test";
  attr.stack_size = 4096;
  attr.priority = osPriorityNormal;
  osThreadNew(test_thread, nullptr, &attr);
}

sim::machine::MachineConfig thread_board_config(sim::machine::MachineConfig c) {
  return sim::machine::firmware_machine_without_threads(add_test_thread, std::move(c));
}

sim::machine::MachineConfig at_tick(std::uint64_t start_tick) {
  sim::machine::MachineConfig c;
  c.start_tick = start_tick;
  return c;
}

}  // namespace

sim::machine::MachineConfig without_barometer(sim::machine::MachineConfig base) {
  base.barometer.present = false;
  return base;
}

FirmwareBoard::FirmwareBoard(sim::McuConfig config) : FirmwareBoard(with_mcu(std::move(config))) {}

FirmwareBoard::FirmwareBoard(sim::machine::MachineConfig config)
    : Machine(sim::machine::firmware_machine(std::move(config))) {}

sim::Ending FirmwareBoard::run_to_setup_done(std::uint64_t max_ns) {
  return run_until(sim::machine::firmware_setup_done, max_ns);
}

ThreadBoard::ThreadBoard(std::uint64_t start_tick) : ThreadBoard(at_tick(start_tick)) {}

ThreadBoard::ThreadBoard(sim::machine::MachineConfig base)
    : Machine(thread_board_config(std::move(base))) {
  // These outlive a board, so a body left by an earlier one is dropped before the new test thread
  // can poll.
  g_body = nullptr;
  g_body_pending = g_body_done = false;
}

void ThreadBoard::boot() {
  if (!booted_) {
    booted_ = true;
    // Up to the point where the test thread waits for its first body.
    run_until([] { return sim::rtos::switch_count() > 0; }, 2000 * kMs);
  }
}

// Booting does not count towards max_ns, but the wait until the thread's next poll does.
bool ThreadBoard::run(std::function<void()> body, std::uint64_t max_ns) {
  boot();
  g_body = std::move(body);
  g_body_pending = true;
  g_body_done = false;
  const sim::Ending e = run_until([] { return g_body_done; }, max_ns);
  return e == sim::Ending::kConditionMet;
}

bool ThreadBoard::run_for_exactly(std::function<void()> body, std::uint64_t ns) {
  boot();
  g_body = std::move(body);
  g_body_pending = true;
  g_body_done = false;
  // The full ns pass even if the body ends sooner; the result tells whether it had finished by
  // then.
  run_for(ns);
  return g_body_done;
}

}  // namespace fwtest
