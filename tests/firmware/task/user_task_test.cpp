// The periodic-loop helpers: period arithmetic, catching up, and the bound on a schedule's lag.
#include <gtest/gtest.h>

#include "cmsis_os2.h"
#include "task/user_task.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::ThreadBoard;

TEST(TaskLoop, PeriodIsTheTickFrequencyOverTheRateTruncated) {
  ThreadBoard b;
  struct Case {
    double rate;
    uint32_t ticks;
  };
  ASSERT_TRUE(b.run([] {
    for (const Case &c : {Case{1000, 1}, Case{500, 2}, Case{400, 2}, Case{100, 10}, Case{3, 333},
                          Case{0.5, 2000}}) {
      EXPECT_EQ(TaskLoop_Period(c.rate), c.ticks) << c.rate;
    }
  }));
}

TEST(TaskLoop, WaitsForATargetAheadAndRunsBackToBackWhileBehind) {
  ThreadBoard b;
  uint32_t start = 0, woke = 0, next_ahead = 0, behind_start = 0, behind_end = 0, next_behind = 0;
  ASSERT_TRUE(b.run([&] {
    start = osKernelGetTickCount();
    next_ahead = start + 5;
    TaskLoop_DelayUntil(&next_ahead, 2);
    woke = osKernelGetTickCount();

    // Ten periods behind: ten calls return at once, the eleventh waits.
    behind_start = osKernelGetTickCount();
    next_behind = behind_start - 10;
    for (int i = 0; i < 10; ++i)
      TaskLoop_DelayUntil(&next_behind, 1);
    behind_end = osKernelGetTickCount();
  }));
  EXPECT_EQ(woke, start + 5);
  EXPECT_EQ(next_ahead, start + 7);
  EXPECT_EQ(behind_end, behind_start);
  EXPECT_EQ(next_behind, behind_start);
}

TEST(TaskLoop, AScheduleFallenFarBehindIsHeldAtTheLagBound) {
  ThreadBoard b(5);  // just after the 32-bit wrap: the target lies "before" tick 0
  uint32_t now = 0, next = 0, after = 0;
  ASSERT_TRUE(b.run([&] {
    now = osKernelGetTickCount();
    next = now - (TASK_LOOP_MAX_LAG + 1000u);
    TaskLoop_DelayUntil(&next, 1);
    after = osKernelGetTickCount();
  }));
  EXPECT_EQ(after, now) << "returned at once";
  EXPECT_EQ(now - next, TASK_LOOP_MAX_LAG);
}

TEST(TaskLoop, AnEventPacedLoopNeverStallsAndItsLagStaysBounded) {
  ThreadBoard b;
  uint32_t worst_lag = 0, waits = 0;
  // A body that takes 5 ticks in a 1-tick loop falls 4 ticks further behind per iteration.
  ASSERT_TRUE(b.run(
      [&] {
        uint32_t next = osKernelGetTickCount() + 1;
        for (uint32_t i = 0; i < TASK_LOOP_MAX_LAG / 4 + 2000; ++i) {
          osDelay(5);
          const uint32_t before = osKernelGetTickCount();
          TaskLoop_DelayUntil(&next, 1);
          if (osKernelGetTickCount() != before) ++waits;
          worst_lag = std::max(worst_lag, osKernelGetTickCount() - next);
        }
      },
      400'000 * fwtest::kMs));
  EXPECT_EQ(waits, 0u);
  EXPECT_EQ(worst_lag, TASK_LOOP_MAX_LAG);
}

}  // namespace
