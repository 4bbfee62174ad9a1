// The microsecond busy-wait worked out in closed form against the firmware's own loop: the same
// cycle and entry count at every return, every event at its cycle, every preemption, whether the
// wait is preempted by higher-priority threads, stretched by interrupts or run with them masked.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bsp/time.h"
#include "cmsis_os2.h"
#include "main.h"
#include "sim/mcu/busy_wait.h"
#include "sim/mcu/entry_gate.h"
#include "sim_rtos.h"
#include "stm32f4xx.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::ThreadBoard;

std::uint64_t now() {
  return sim::g_entry_gate->now;
}
std::uint64_t entries() {
  return sim::g_entry_gate->entries;
}

// What a run shows: the waiter's cycle, entry count and clock reading at each return, the higher
// threads' wake-ups, each harness event's cycle, and the kernel trace.
struct Record {
  std::vector<std::uint64_t> marks;
  std::string trace;
  std::uint64_t misuse = 0;
  std::uint64_t ending = 0;
  sim::BusyWaitCheck check;  // what the check mode compared
};

std::vector<std::uint64_t> *g_marks = nullptr;

void high_thread(void *arg) {
  // Each higher thread wakes every one or two ticks and spins a while of its own, so the waiter
  // is preempted at tick boundaries and, with both, by one from inside the other.
  const auto period = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg));
  std::uint32_t n = 0;
  for (;;) {
    osDelay(period);
    g_marks->push_back(now());
    BSP_TIME_Delay_us(3u + (n++ * 37u) % 90u);
  }
}

Record stress_run(sim::BusyWaitMode mode) {
  sim::set_busy_wait_mode(mode);
  sim::machine::MachineConfig config;
  config.kernel_trace = true;
  config.barometer.present = false;  // the waits here are the test's own
  Record r;
  {
    ThreadBoard b(config);
    g_marks = &r.marks;
    const bool done = b.run_for_exactly(
        [&] {
          // Events at random cycles, each a point where a stretch must stop and the event see the
          // cycle the loop would have reached.
          std::mt19937_64 rng(20250101);
          const sim::Cycles t0 = now();
          for (int i = 0; i < 400; ++i)
            b.core().schedule_at(t0 + rng() % 100'000'000u,
                                 [&r, &b] { r.marks.push_back(b.core().now()); });
          static const osThreadAttr_t above = {
              "above", 0, nullptr, 0, nullptr, 2048, osPriorityAboveNormal, 0, 0};
          static const osThreadAttr_t high = {"high",         0, nullptr, 0, nullptr, 2048,
                                              osPriorityHigh, 0, 0};
          osThreadNew(high_thread, reinterpret_cast<void *>(std::uintptr_t{1}), &above);
          osThreadNew(high_thread, reinterpret_cast<void *>(std::uintptr_t{2}), &high);
          std::mt19937 waits(7);
          for (int i = 0; i < 3000; ++i) {
            const auto us = static_cast<std::uint32_t>(waits() % 400u);
            switch (waits() % 4u) {
              case 0:  // interrupts masked: nothing can stretch the wait
                __disable_irq();
                BSP_TIME_Delay_us(us);
                __enable_irq();
                break;
              case 1:  // scheduler locked: interrupts stretch it, no thread preempts it
                osKernelLock();
                BSP_TIME_Delay_us(us);
                osKernelUnlock();
                break;
              default:
                BSP_TIME_Delay_us(us);
                break;
            }
            r.marks.push_back(now());
            r.marks.push_back(entries());
            r.marks.push_back(BSP_TIME_Get_us());
          }
        },
        1500 * fwtest::kMs);
    r.ending = static_cast<std::uint64_t>(done ? sim::Ending::kRanToEnd : b.core().ending());
    r.trace = sim::rtos::trace_json();
    r.misuse = b.mcu().diag().count(sim::DiagKind::kMisuse);
    g_marks = nullptr;
  }
  r.check = sim::busy_wait_check();
  return r;
}

// The firmware keeps module state that only a power-on of the process clears, so each run is
// made in a child process of its own and handed back through a file.
Record run_apart(sim::BusyWaitMode mode) {
  const auto path =
      std::filesystem::temp_directory_path() / ("orvane_busy_wait_" + std::to_string(::getpid()) +
                                                "_" + std::to_string(static_cast<int>(mode)));
  const pid_t child = ::fork();
  if (child == 0) {
    const Record r = stress_run(mode);
    std::ofstream out(path, std::ios::binary);
    const std::uint64_t head[] = {r.ending,       r.misuse,      r.check.jumps, r.check.differences,
                                  r.marks.size(), r.trace.size()};
    out.write(reinterpret_cast<const char *>(head), sizeof head);
    out.write(reinterpret_cast<const char *>(r.marks.data()),
              static_cast<std::streamsize>(r.marks.size() * sizeof(std::uint64_t)));
    out.write(r.trace.data(), static_cast<std::streamsize>(r.trace.size()));
    out.close();
    ::_exit(out ? 0 : 1);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  Record r;
  std::ifstream in(path, std::ios::binary);
  std::uint64_t head[6] = {};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      !in.read(reinterpret_cast<char *>(head), sizeof head)) {
    ADD_FAILURE() << "the run in mode " << sim::busy_wait_mode_name(mode) << " did not finish";
    return r;
  }
  r.ending = head[0];
  r.misuse = head[1];
  r.check.jumps = head[2];
  r.check.differences = head[3];
  r.marks.resize(head[4]);
  r.trace.resize(head[5]);
  in.read(reinterpret_cast<char *>(r.marks.data()),
          static_cast<std::streamsize>(r.marks.size() * sizeof(std::uint64_t)));
  in.read(r.trace.data(), static_cast<std::streamsize>(r.trace.size()));
  std::filesystem::remove(path);
  return r;
}

TEST(BusyWait, ClosedFormAndCheckedLoopMatchTheLoopUnderPreemptionAndMasking) {
  const Record loop = run_apart(sim::BusyWaitMode::kStep);
  ASSERT_EQ(loop.ending, static_cast<std::uint64_t>(sim::Ending::kRanToEnd));
  ASSERT_GT(loop.marks.size(), 9000u);
  for (const sim::BusyWaitMode mode : {sim::BusyWaitMode::kClosedForm, sim::BusyWaitMode::kCheck}) {
    SCOPED_TRACE(sim::busy_wait_mode_name(mode));
    const Record r = run_apart(mode);
    EXPECT_EQ(r.ending, loop.ending);
    EXPECT_EQ(r.misuse, 0u);
    ASSERT_EQ(r.marks.size(), loop.marks.size());
    for (std::size_t i = 0; i < r.marks.size(); ++i)
      ASSERT_EQ(r.marks[i], loop.marks[i]) << "mark " << i;
    EXPECT_TRUE(r.trace == loop.trace) << "kernel traces differ";
    if (mode == sim::BusyWaitMode::kCheck) {
      // It compared stretches of its own, and found them all as worked out.
      EXPECT_GT(r.check.jumps, 1000u);
      EXPECT_EQ(r.check.differences, 0u);
    }
  }
}

// Reload values other than the board's (one of whole microseconds, one not) and a counter that
// holds; the check mode works out every jump and runs the loop beside it, in this one process.
TEST(BusyWait, TheCheckModeFindsNoDifferenceAtOtherReloadValuesOrWithTheCounterHeld) {
  sim::set_busy_wait_mode(sim::BusyWaitMode::kCheck);
  const sim::BusyWaitCheck before = sim::busy_wait_check();
  sim::machine::MachineConfig config;
  config.barometer.present = false;
  ThreadBoard b(config);
  std::uint64_t held_waits = 0;
  const bool done = b.run_for_exactly(
      [&] {
        std::mt19937 waits(11);
        const auto load = static_cast<std::uint32_t>(SysTick->LOAD);
        // A tick of 12345 cycles: the wait's microseconds are no longer the clock's, but the loop
        // is as well defined, and the tick's exception cuts the stretches every 73 us. Then a
        // tick of 84,000 cycles: a reload of whole thousands again, at 84 cycles to the
        // microsecond.
        for (const std::uint32_t other_load : {12344u, 83999u}) {
          SysTick->LOAD = other_load;
          SysTick->VAL = 0u;
          for (int i = 0; i < 400; ++i)
            BSP_TIME_Delay_us(static_cast<std::uint32_t>(waits() % 300u));
        }
        // Counter stopped: it holds, so only a wait of 0 ends (after one re-read).
        SysTick->CTRL = SysTick->CTRL & ~1u;
        for (int i = 0; i < 20; ++i, ++held_waits)
          BSP_TIME_Delay_us(0u);
        SysTick->LOAD = load;
        SysTick->VAL = 0u;
        SysTick->CTRL = SysTick->CTRL | 1u;
        for (int i = 0; i < 400; ++i)
          BSP_TIME_Delay_us(static_cast<std::uint32_t>(waits() % 300u));
      },
      500 * fwtest::kMs);
  sim::set_busy_wait_mode(sim::BusyWaitMode::kClosedForm);
  ASSERT_TRUE(done);
  EXPECT_EQ(held_waits, 20u);
  const sim::BusyWaitCheck &after = sim::busy_wait_check();
  EXPECT_EQ(after.waits - before.waits, 1220u);
  EXPECT_GT(after.jumps - before.jumps, 1200u);
  EXPECT_EQ(after.differences, before.differences);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
}

}  // namespace
