// The host kernel against what the firmware relies on: start-up, the lock, ticks, threads, flags,
// delays, queues, the heap, scheduling order, and bad input from threads and interrupts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "sim/mcu/diagnostics.h"

using namespace fixture;
using sim::Ending;

namespace {

// Ordered log of names and events, written by thread bodies and interrupt hooks and compared after
// the run. Those bodies are mostly lambdas without captures, so results have to pass through
// statics like this one. It outlives a test, so each test has to start from an empty log.
std::vector<std::string> &seq() {
  static std::vector<std::string> s;
  return s;
}
// Measured values in the order they were taken. The 64-bit element keeps a uint32_t such as
// 0xFFFFFFF0 positive and a negative osStatus_t negative, so both compare without sign surprises.
// A flags error is a uint32_t and turns negative only if it is cast to int32_t before the push.
std::vector<std::int64_t> &nums() {
  static std::vector<std::int64_t> n;
  return n;
}

// What the stack overflow hook below saw: how often it ran, and the task and name of its latest
// call.
struct Overflow {
  int calls = 0;
  TaskHandle_t task = nullptr;
  std::string name;
};
Overflow g_overflow;

// Spins on platform entries for about `ticks` kernel ticks at the current clock.
void busy_ticks(std::uint32_t ticks) {
  // At 168 MHz one tick is 168,000 cycles, so 5 ticks set the end 840,000 cycles ahead. The
  // product is formed in 64 bits because 26 ticks at that clock already exceed 32 bits. The clock
  // rate is read once, so a change during the spin does not move the end point.
  const std::uint64_t until = sim::core().now() + std::uint64_t{ticks} * sim::core().hz() / 1000;
  while (sim::core().now() < until)
    __NOP();
}

// Raises the test interrupt from firmware code, priority first so that it is never taken at
// another level. Priority 5 is the most urgent level that kernel calls still hold off
// (KernelCritical shows 4 getting through), so the hook can use kernel calls. The interrupt is
// taken at once unless something masks it.
void pend_test_irq() {
  NVIC_SetPriority(static_cast<IRQn_Type>(kTestIrq), 5);
  NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq));
  NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kTestIrq));
}

// Ids that threads publish for interrupt hooks and for the checks after the run. A thread must
// store its id before the interrupt that uses it can fire.
osThreadId_t g_id[4];

// Clears the shared statics before each test, since they live as long as the process. The
// parameterised suites below derive from TestWithParam and not from this class, so their tests
// clear the logs they use themselves.
class Kernel : public ::testing::Test {
 protected:
  void SetUp() override {
    seq().clear();
    nums().clear();
    g_overflow = Overflow{};
    for (auto &i : g_id)
      i = nullptr;
  }
};

}  // namespace

// The kernel finds this hook by its C name, hence the extern "C" and the place outside the unnamed
// namespace. The name is copied into a std::string, so the checks do not depend on the thread's
// memory after the run.
extern "C" void vApplicationStackOverflowHook(TaskHandle_t xTask, signed char *pcTaskName) {
  ++g_overflow.calls;
  g_overflow.task = xTask;
  g_overflow.name = reinterpret_cast<const char *>(pcTaskName);
}

TEST_F(Kernel, StartRunsTheHighestThreadProgramsTheTickAndNeverReturns) {
  // Static so that the main lambda and the "hi" thread can share it without captures, which a
  // plain thread function pointer could not carry.
  static std::size_t heap_before_start;
  TestBoard tb([] {
    nums().push_back(osKernelGetState());
    nums().push_back(xTaskGetSchedulerState());
    // This starts real SysTick interrupts, but the fixture's handler passes them on only once the
    // scheduler has started. Five ticks' worth of time therefore leaves the kernel count at 0.
    SysTick_Config(16000);  // the vendor library's own tick, before the kernel runs
    busy_ticks(5);
    nums().push_back(xTaskGetTickCount());  // the kernel tick does not advance yet
    nums().push_back(osKernelInitialize());
    nums().push_back(osKernelGetState());
    nums().push_back(osKernelInitialize());  // a second time
    // The clock changes before the kernel starts, so the reload value must be worked out from the
    // new rate: 168,000,000 / 1000 - 1 = 167999, which "hi" reads back from SysTick->LOAD.
    sim::core().set_hz(168'000'000);
    // The positional fields are name, attribute bits, control block and its size, stack memory and
    // its size, priority, TrustZone module and a reserved word. Null memory pointers make the
    // kernel allocate both the control block and the stack.
    const osThreadAttr_t lo{"lo", 0, nullptr, 0, nullptr, 512, osPriorityNormal, 0, 0};
    const osThreadAttr_t hi{"hi", 0, nullptr, 0, nullptr, 512, osPriorityRealtime, 0, 0};
    osThreadNew(
        [](void *) {
          seq().push_back("lo");
          for (;;)
            osDelay(100);
        },
        nullptr, &lo);
    // Created after "lo" yet expected first in the log, so the order must come from priority and
    // not from creation.
    osThreadNew(
        [](void *) {
          seq().push_back("hi");
          nums().push_back(SysTick->LOAD);
          nums().push_back(osKernelGetState());
          nums().push_back(xTaskGetSchedulerState());
          nums().push_back(osKernelGetTickFreq());
          // The idle and timer-service threads are static: the heap is as it was, four threads
          // live.
          nums().push_back(sim::rtos::heap_free() == heap_before_start);
          nums().push_back(sim::rtos::thread_count());
          for (;;)
            osDelay(100);
        },
        nullptr, &hi);
    // Read after both threads exist, so the comparison in "hi" covers only what osKernelStart
    // itself takes.
    heap_before_start = sim::rtos::heap_free();
    osKernelStart();
    // Would show up as an extra log entry if osKernelStart ever came back.
    seq().push_back("start returned");
  });
  EXPECT_EQ(tb.run_ms(20), Ending::kRanToEnd);
  EXPECT_EQ(seq(), (std::vector<std::string>{"hi", "lo"}));
  // In order: state and scheduler state before initialisation, the tick after the early SysTick,
  // the first osKernelInitialize, the ready state, the refused second call, then the seven values
  // pushed by "hi".
  EXPECT_EQ(nums(), (std::vector<std::int64_t>{osKernelInactive, taskSCHEDULER_NOT_STARTED, 0, osOK,
                                               osKernelReady, osError, 167999, osKernelRunning,
                                               taskSCHEDULER_RUNNING, 1000, 1, 4}));
}

TEST_F(Kernel, SysTickBeforeTheSchedulerStartsLeavesTheKernelTickAtZero) {
  // The kernel's tick entry itself ignores ticks until start, even when a handler calls it
  // unconditionally; none of them are caught up later either.
  static int early_calls = 0;
  early_calls = 0;
  // Values arrive as 0 from the wrapped main, 0 from the before-start step, 0 at the thread's
  // first run and 2 after its delay. A tick saved up before the start would raise one of the last
  // two.
  TestBoard tb(kernel_main({{"t", osPriorityNormal, 1024,
                             [] {
                               osKernelLock();  // an unlock would catch up held-back ticks
                               osKernelUnlock();
                               nums().push_back(osKernelGetTickCount());  // first run, at start
                               osDelay(2);
                               nums().push_back(osKernelGetTickCount());
                               for (;;)
                                 osDelay(100);
                             }}},
                           [] {
                             SysTick_Config(16000);
                             busy_ticks(4);
                             nums().push_back(xTaskGetTickCount());
                           }));
  // Hooks are assigned after the board is built, because the TestBoard constructor replaces the
  // whole Hooks value and would drop earlier ones.
  hooks().systick = [] {
    // Once the scheduler runs, the fixture's handler calls xPortSysTickHandler itself after this
    // hook. Calling it here as well would count each tick twice and upset the final value of 2.
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) return;
    ++early_calls;
    xPortSysTickHandler();
  };
  // Ticks before initialisation too.
  hooks().main = [inner = hooks().main] {
    SysTick_Config(16000);
    busy_ticks(3);
    nums().push_back(xTaskGetTickCount());
    inner();
  };
  EXPECT_EQ(tb.run_ms(20), Ending::kRanToEnd);
  // The two spins cover about 3 + 4 = 7 ticks. The second SysTick_Config restarts the period, so
  // one may be lost and the bound is 6. The check proves that the early entry really was
  // exercised.
  EXPECT_GE(early_calls, 6);
  EXPECT_EQ(nums(), (std::vector<std::int64_t>{0, 0, 0, 2}));
}

TEST_F(Kernel, ThreadGetIdNamesTheCallerAcrossSwitches) {
  static osThreadId_t made[3], seen_first[3], seen_after[3];
  for (int i = 0; i < 3; ++i)
    made[i] = seen_first[i] = seen_after[i] = nullptr;
  auto body = [](void *arg) {
    const auto i = reinterpret_cast<std::uintptr_t>(arg);
    seen_first[i] = osThreadGetId();
    // Delays of 1, 2 and 3 ticks make the threads wake at different times, each after others have
    // held the processor. An id cached from the last creation or the first switch would be wrong
    // here.
    osDelay(static_cast<std::uint32_t>(i) + 1);  // others run in between
    seen_after[i] = osThreadGetId();
    for (;;)
      osDelay(100);
  };
  // The main lambda below has no captures, so it reaches the thread function through this static
  // pointer.
  static void (*fn)(void *);
  fn = body;
  TestBoard tb([] {
    osKernelInitialize();
    // Two equal priorities and one higher cover both a switch between peers and a switch to a more
    // urgent thread. The made array is complete before osKernelStart, so no thread runs while it
    // is being filled.
    const osPriority_t prio[3] = {osPriorityNormal, osPriorityNormal, osPriorityHigh};
    for (std::uintptr_t i = 0; i < 3; ++i) {
      const osThreadAttr_t a{"t", 0, nullptr, 0, nullptr, 512, prio[i], 0, 0};
      made[i] = osThreadNew(fn, reinterpret_cast<void *>(i), &a);
    }
    osKernelStart();
  });
  EXPECT_EQ(tb.run_ms(10), Ending::kRanToEnd);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(made[i], nullptr);
    EXPECT_EQ(seen_first[i], made[i]) << "thread " << i;
    EXPECT_EQ(seen_after[i], made[i]) << "thread " << i;
  }
  // Without this, a kernel that handed out one shared id would pass the comparisons above.
  EXPECT_NE(made[0], made[1]);
}

TEST_F(Kernel, LockHoldsSwitchesBackLetsInterruptsRunAndCatchesUpTicks) {
  TestBoard tb(kernel_main({{"worker", osPriorityNormal, 1024,
                             [] {
                               // "high" has already run by now, stored its id and blocked on its
                               // flag, since it goes first at the start. The hook would otherwise
                               // set a flag on a null id.
                               osDelay(1);
                               nums().push_back(osKernelLock());
                               // Lock and unlock return the previous lock state, so this gives 1
                               // where the first call gave 0. The lock does not nest: the single
                               // unlock below releases it, and a second unlock returns 0.
                               nums().push_back(osKernelLock());  // already locked
                               nums().push_back(osKernelGetState());
                               nums().push_back(xTaskGetSchedulerState());
                               const std::uint32_t t0 = osKernelGetTickCount();
                               // The handler runs inside this call and sets the flag, but the lock
                               // keeps "high" off the processor. The log therefore reads "isr",
                               // "locked", and "high" has to wait for the unlock.
                               pend_test_irq();  // readies the high thread
                               seq().push_back("locked");
                               busy_ticks(5);
                               nums().push_back(osKernelGetTickCount() -
                                                t0);  // frozen while locked
                               // The switch to "high" happens inside this call, before it returns
                               // to the worker, which is why "high" is logged ahead of "after
                               // unlock".
                               nums().push_back(osKernelUnlock());
                               seq().push_back("after unlock");
                               nums().push_back(osKernelGetTickCount() - t0);  // caught up
                               nums().push_back(osKernelUnlock());  // not locked any more
                               for (;;)
                                 osDelay(100);
                             }},
                            {"high", osPriorityHigh, 1024, [] {
                               g_id[0] = osThreadGetId();
                               osThreadFlagsWait(1, osFlagsWaitAll, osWaitForever);
                               seq().push_back("high");
                               for (;;)
                                 osDelay(100);
                             }}}));
  hooks().irq = [] {
    seq().push_back("isr");
    osThreadFlagsSet(g_id[0], 1);
  };
  EXPECT_EQ(tb.run_ms(20), Ending::kRanToEnd);
  EXPECT_EQ(seq(), (std::vector<std::string>{"isr", "locked", "high", "after unlock"}));
  ASSERT_EQ(nums().size(), 8u);
  EXPECT_EQ(nums()[0], 0);
  EXPECT_EQ(nums()[1], 1);
  EXPECT_EQ(nums()[2], osKernelLocked);
  EXPECT_EQ(nums()[3], taskSCHEDULER_SUSPENDED);
  EXPECT_EQ(nums()[4], 0);
  EXPECT_EQ(nums()[5], 1);
  // Five ticks' worth of spinning passes under the lock. The span can cross a sixth tick boundary,
  // depending on where in a tick it began and on the time the other calls take, so 5 and 6 are
  // both right.
  EXPECT_GE(nums()[6], 5);
  EXPECT_LE(nums()[6], 6);
  EXPECT_EQ(nums()[7], 0);
}

// One target for osDelayUntil, given as a distance from the current tick, modulo 2^32. A
// ticks_waited of ~0u marks a call that must still be waiting when the run ends; status is not
// checked in that case.
struct DelayUntilCase {
  const char *what;
  std::uint32_t ahead;
  osStatus_t status;
  std::uint32_t ticks_waited;
};
// GoogleTest finds this overload through the type's namespace and prints the case name in failure
// messages instead of raw bytes.
void PrintTo(const DelayUntilCase &c, std::ostream *os) {
  *os << c.what;
}
class KernelDelayUntil : public ::testing::TestWithParam<DelayUntilCase> {};

TEST_P(KernelDelayUntil, WaitsOnlyForTargetsOneToTwoToTheThirtyOneMinusOneAhead) {
  // Static so that the captureless thread body can read the parameter. It is assigned on each run
  // because a static initialiser would keep the first case for the whole table.
  static DelayUntilCase tc;
  tc = GetParam();
  nums().clear();
  TestBoard tb(kernel_main({{"t", osPriorityNormal, 1024, [] {
                               osDelay(3);
                               const std::uint32_t t0 = osKernelGetTickCount();
                               // The sum wraps in 32 bits. With t0 = 3, an ahead of 0xFFFFFFFF
                               // gives target 2, one tick in the past, and an ahead of 7 gives
                               // target 10.
                               nums().push_back(osDelayUntil(t0 + tc.ahead));
                               nums().push_back(osKernelGetTickCount() - t0);
                               for (;;)
                                 osDelay(100);
                             }}}));
  EXPECT_EQ(tb.run_ms(50), Ending::kRanToEnd);
  // The thread pushes its first value only when osDelayUntil returns, so an empty log means that
  // it is still blocked after 50 ms.
  if (tc.ticks_waited == ~0u) {
    EXPECT_TRUE(nums().empty()) << "still waiting";
  } else {
    EXPECT_EQ(nums(), (std::vector<std::int64_t>{tc.status, tc.ticks_waited}));
  }
}

// The boundary sits between 0x7FFFFFFF, which waits, and 0x80000000, which counts as past. Each
// case name becomes part of a test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, KernelDelayUntil,
    ::testing::Values(DelayUntilCase{"Now", 0, osErrorParameter, 0},
                      DelayUntilCase{"OneBehind", 0xFFFFFFFFu, osErrorParameter, 0},
                      DelayUntilCase{"TwoToTheThirtyOneAhead", 0x80000000u, osErrorParameter, 0},
                      DelayUntilCase{"OneAhead", 1, osOK, 1},
                      DelayUntilCase{"SevenAhead", 7, osOK, 7},
                      DelayUntilCase{"LargestAheadWaits", 0x7FFFFFFFu, osOK, ~0u}),
    [](const ::testing::TestParamInfo<DelayUntilCase> &p) { return std::string(p.param.what); });

TEST_F(Kernel, TickCountWrapsAtThirtyTwoBitsAndDelayUntilWaitsAcrossTheWrap) {
  TestBoard tb(kernel_main({{"t", osPriorityNormal, 1024,
                             [] {
                               const std::uint32_t t0 = osKernelGetTickCount();
                               nums().push_back(t0);
                               // 0xFFFFFFF0 + 0x20 wraps to 0x10. The target is numerically
                               // smaller than the current tick but 32 ticks ahead, so a plain
                               // less-than comparison would wrongly call it past.
                               nums().push_back(osDelayUntil(t0 + 0x20));  // lands past the wrap
                               nums().push_back(osKernelGetTickCount());
                               nums().push_back(xTaskGetTickCount());
                               for (;;)
                                 osDelay(100);
                             }}},
                           [] { sim::rtos::start_tick_at(0xFFFFFFF0u); }));
  EXPECT_EQ(tb.run_ms(60), Ending::kRanToEnd);
  ASSERT_EQ(nums().size(), 4u);
  EXPECT_EQ(nums()[0], 0xFFFFFFF0);
  EXPECT_EQ(nums()[1], osOK);
  EXPECT_EQ(nums()[2], 0x10);
  EXPECT_EQ(nums()[3], 0x10);
  // The kernel starts a little after power-on, so its 60th tick falls just past the 60 ms run and
  // 59 are counted. The wide count ends at 0x10000002B, where the 32-bit count reads 0x2B.
  EXPECT_EQ(sim::rtos::tick_count64(), std::uint64_t{0xFFFFFFF0u} + 59u);  // the wide count runs on
}

TEST_F(Kernel, DelayZeroReturnsAtOnceAndDelayNWaitsNTicks) {
  TestBoard tb(kernel_main({{"t", osPriorityNormal, 1024, [] {
                               // Waking on a tick leaves nearly a whole tick for the readings that
                               // follow, so a tick boundary between them cannot be mistaken for a
                               // wait.
                               osDelay(2);
                               const std::uint64_t sw = sim::rtos::switch_count();
                               const std::uint32_t t0 = osKernelGetTickCount();
                               nums().push_back(osDelay(0));
                               nums().push_back(osKernelGetTickCount() - t0);
                               // A zero delay must not even yield, so the switch count has to be
                               // unchanged. The later wait of 4 can be measured from the same t0
                               // because no tick passed here.
                               nums().push_back(
                                   static_cast<std::int64_t>(sim::rtos::switch_count() - sw));
                               nums().push_back(osDelay(4));
                               nums().push_back(osKernelGetTickCount() - t0);
                               for (;;)
                                 osDelay(100);
                             }}}));
  EXPECT_EQ(tb.run_ms(20), Ending::kRanToEnd);
  EXPECT_EQ(nums(), (std::vector<std::int64_t>{osOK, 0, 0, osOK, 4}));
}

// The flags set beforehand, the mask and options of the wait, then the expected return value and
// the flags that remain afterwards.
struct FlagsCase {
  const char *what;
  std::uint32_t set, mask, options;
  std::uint32_t result, left;
};
void PrintTo(const FlagsCase &c, std::ostream *os) {
  *os << c.what;
}
class KernelFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(KernelFlags, WaitReturnsTheFlagWordAndClearsWhatWasAwaited) {
  static FlagsCase tc;
  tc = GetParam();
  nums().clear();
  TestBoard tb(kernel_main({{"t", osPriorityNormal, 1024, [] {
                               // The thread sets its own flags first and then waits with a zero
                               // timeout, so the wait either succeeds or fails at once and never
                               // blocks.
                               osThreadFlagsSet(osThreadGetId(), tc.set);
                               nums().push_back(osThreadFlagsWait(tc.mask, tc.options, 0));
                               nums().push_back(osThreadFlagsGet());
                               for (;;)
                                 osDelay(100);
                             }}}));
  tb.run_ms(5);
  EXPECT_EQ(nums(), (std::vector<std::int64_t>{tc.result, tc.left}));
}

// A successful wait returns the whole flag word from before the clearing, then clears the full
// mask. For set 0x5 and mask 0x3 it returns 0x5 and leaves 0x5 & ~0x3 = 0x4. An unmet wait with
// zero timeout gives the resource error, not the timeout error, and keeps the flags. Bit 31 marks
// error values, so a mask that contains it is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, KernelFlags,
    ::testing::Values(
        FlagsCase{"AllOfOne", 0x3, 0x1, osFlagsWaitAll, 0x3, 0x2},
        FlagsCase{"AllOfTwo", 0x3, 0x3, osFlagsWaitAll, 0x3, 0x0},
        FlagsCase{"AnyOfTwoOneSet", 0x1, 0x3, osFlagsWaitAny, 0x1, 0x0},
        FlagsCase{"AnyLeavesOthers", 0x5, 0x3, osFlagsWaitAny, 0x5, 0x4},
        FlagsCase{"NoClear", 0x3, 0x3, osFlagsWaitAll | osFlagsNoClear, 0x3, 0x3},
        FlagsCase{"AllNotYetMet", 0x1, 0x3, osFlagsWaitAll, osFlagsErrorResource, 0x1},
        FlagsCase{"ErrorBitInMask", 0x1, 0x80000001u, osFlagsWaitAny, osFlagsErrorParameter, 0x1}),
    [](const ::testing::TestParamInfo<FlagsCase> &p) { return std::string(p.param.what); });

TEST_F(Kernel, FlagsFromAnInterruptWakeTheWaiterAndTimeOutsAreNegative) {
  TestBoard tb(kernel_main({{"waiter", osPriorityNormal, 1024, [] {
                               g_id[0] = osThreadGetId();
                               nums().push_back(
                                   osThreadFlagsWait(0x3, osFlagsWaitAll, osWaitForever));
                               nums().push_back(osThreadFlagsGet());
                               const std::uint32_t t0 = osKernelGetTickCount();
                               const std::uint32_t r = osThreadFlagsWait(0x8, osFlagsWaitAll, 5);
                               // The cast turns the error word into a negative number. Without it,
                               // the 64-bit log would hold a large positive value and the check
                               // below zero would fail.
                               nums().push_back(static_cast<std::int32_t>(r));
                               nums().push_back(osKernelGetTickCount() - t0);
                               for (;;)
                                 osDelay(100);
                             }}}));
  static int irqs = 0;
  irqs = 0;
  hooks().irq = [] {
    ++irqs;
    // The first interrupt sets 0x1, which leaves the wait for 0x3 unfinished. The second adds 0x6,
    // making 0x7, and the waiter wakes. The extra bit 0x4 is there to show that flags outside the
    // mask survive.
    osThreadFlagsSet(g_id[0], irqs == 1 ? 0x1 : 0x6);  // the second completes the wait
  };
  // The interrupt is configured from the test itself, after the board has been powered on and
  // before it runs. The two events below then only need to pend it, at 3 ms and 4 ms.
  NVIC_SetPriority(static_cast<IRQn_Type>(kTestIrq), 5);
  NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq));
  tb.core().schedule_at(tb.core().cycles_for_ns(3 * kMs),
                        [] { sim::core().set_pending(sim::exc::kFirstIrq + kTestIrq); });
  tb.core().schedule_at(tb.core().cycles_for_ns(4 * kMs),
                        [] { sim::core().set_pending(sim::exc::kFirstIrq + kTestIrq); });
  EXPECT_EQ(tb.run_ms(30), Ending::kRanToEnd);
  ASSERT_EQ(nums().size(), 4u);
  EXPECT_EQ(nums()[0], 0x7);  // the word at the wake, 0x1 | 0x6
  EXPECT_EQ(nums()[1], 0x4);  // only the awaited 0x3 cleared
  EXPECT_EQ(nums()[2], static_cast<std::int32_t>(osFlagsErrorTimeout));
  EXPECT_LT(nums()[2], 0);
  EXPECT_EQ(nums()[3], 5);
}

TEST_F(Kernel, FlagsThatArriveAfterATimeOutButBeforeTheWaiterRunsAreReturned) {
  // At the time-out tick a higher thread runs first; the flag comes while the waiter is ready but
  // not yet running, and the waiter finds it when it resumes.
  TestBoard tb(kernel_main({{"waiter", osPriorityNormal, 1024,
                             [] {
                               g_id[0] = osThreadGetId();
                               osDelay(1);
                               // The wait begins at tick 1 and runs out at tick 4, the same tick
                               // at which "busy" wakes.
                               nums().push_back(static_cast<std::int32_t>(
                                   osThreadFlagsWait(0x1, osFlagsWaitAll, 3)));
                               nums().push_back(osThreadFlagsGet());
                               for (;;)
                                 osDelay(100);
                             }},
                            {"busy", osPriorityHigh, 1024, [] {
                               osDelay(4);  // wakes at the waiter's time-out tick
                               seq().push_back("busy");
                               // Keeps the waiter ready but off the processor from tick 4 to about
                               // tick 5, which leaves room for the interrupt at 4.5 ms.
                               busy_ticks(1);
                               for (;;)
                                 osDelay(100);
                             }}}));
  hooks().irq = [] { osThreadFlagsSet(g_id[0], 0x1); };
  NVIC_SetPriority(static_cast<IRQn_Type>(kTestIrq), 5);
  NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq));
  tb.core().schedule_at(tb.core().cycles_for_ns(4 * kMs + kMs / 2),
                        [] { sim::core().set_pending(sim::exc::kFirstIrq + kTestIrq); });
  EXPECT_EQ(tb.run_ms(10), Ending::kRanToEnd);
  EXPECT_EQ(seq(), (std::vector<std::string>{"busy"}));
  // The late flag wins over the expired timeout: the wait returns 0x1 and clears it as a normal
  // success would, leaving 0x0.
  EXPECT_EQ(nums(), (std::vector<std::int64_t>{0x1, 0x0}));
}

TEST_F(Kernel, QueuesAreFifosOfCopiesThatDropWhenFullAndLeaveTheDestinationWhenEmpty) {
  TestBoard tb(kernel_main(
      {{"t", osPriorityNormal, 1024, [] {
          struct Item {
            float a;
            std::uint32_t b;
            std::uint8_t c[4];
          };
          const std::size_t before = sim::rtos::heap_free();
          osMessageQueueId_t q = osMessageQueueNew(3, sizeof(Item), nullptr);
          // Control block and storage from the heap, one 8-aligned block with its header.
          nums().push_back(static_cast<std::int64_t>(before - sim::rtos::heap_free()));
          Item item{};
          // Four puts go into a queue of three. The fourth has a zero timeout, so it returns
          // osErrorResource and item 4 is dropped without disturbing the first three.
          for (std::uint32_t i = 1; i <= 4; ++i) {
            item = Item{static_cast<float>(i), i * 10, {1, 2, 3, static_cast<std::uint8_t>(i)}};
            nums().push_back(osMessageQueuePut(q, &item, 0, 0));
            item.b = 0xDEAD;  // the queue holds a copy
          }
          for (int i = 0; i < 3; ++i) {
            Item out{};
            nums().push_back(osMessageQueueGet(q, &out, nullptr, 0));
            nums().push_back(out.b);
            // The last byte of the 12-byte item carries the item number, so this check fails if a
            // copy stops short. The b field shows order and that 0xDEAD did not reach the queue.
            nums().push_back(out.c[3]);
          }
          Item untouched;
          // A known byte pattern makes a partial write visible, which a zeroed item could hide.
          std::memset(&untouched, 0xAB, sizeof untouched);
          nums().push_back(osMessageQueueGet(q, &untouched, nullptr, 0));
          const auto *raw = reinterpret_cast<const std::uint8_t *>(&untouched);
          bool all_ab = true;
          for (std::size_t i = 0; i < sizeof untouched; ++i)
            all_ab = all_ab && raw[i] == 0xAB;
          nums().push_back(all_ab);
          for (;;)
            osDelay(100);
        }}}));
  tb.run_ms(5);
  // 80 bytes of control block, 3 * 12 of storage and 8 of header make 124. Adding 7 and dividing
  // rounds that up to the next multiple of 8, so the block is 128 bytes.
  const std::int64_t block = (80 + 3 * 12 + 8 + 7) / 8 * 8;
  EXPECT_EQ(nums(), (std::vector<std::int64_t>{block, osOK, osOK, osOK, osErrorResource, osOK, 10,
                                               1, osOK, 20, 2, osOK, 30, 3, osErrorResource, 1}));
}

TEST_F(Kernel, ThreadsComeFromTheHeapAndCreationFailsCleanlyWhenItIsExhausted) {
  TestBoard tb(kernel_main(
      {{"maker", osPriorityRealtime, 1024, [] {
          // Low priority keeps the new threads from running while the realtime maker measures, so
          // the heap changes seen are those of creation alone.
          const osThreadAttr_t big{"big", 0, nullptr, 0, nullptr, 4096, osPriorityLow, 0, 0};
          auto sleeper = [](void *) {
            for (;;)
              osDelay(1000);
          };
          // This vector lives in host memory and not in the kernel heap, so its growth does not
          // disturb the measurements.
          std::vector<osThreadId_t> made;
          std::size_t prev = sim::rtos::heap_free();
          for (;;) {
            osThreadId_t id = osThreadNew(sleeper, nullptr, &big);
            if (!id) break;
            made.push_back(id);
            nums().push_back(static_cast<std::int64_t>(prev - sim::rtos::heap_free()));
            prev = sim::rtos::heap_free();
          }
          nums().push_back(
              static_cast<std::int64_t>(prev - sim::rtos::heap_free()));  // failure took nothing
          // 1000 items of 100 bytes need far more than the whole heap, so this must fail with a
          // null id and not a partly built queue.
          nums().push_back(osMessageQueueNew(1000, 100, nullptr) == nullptr);
          // Memory comes back on termination and can be used again.
          nums().push_back(osThreadTerminate(made[0]));
          // Measured directly after the call: terminating another thread gives back its stack and
          // control block without waiting for a later switch.
          nums().push_back(static_cast<std::int64_t>(sim::rtos::heap_free() - prev));
          nums().push_back(osThreadNew(sleeper, nullptr, &big) != nullptr);
          nums().push_back(static_cast<std::int64_t>(made.size()));
          for (;;)
            osDelay(1000);
        }}}));
  tb.run_ms(5);
  // Each thread: 4096-byte stack + 96-byte control block, each block with an 8-byte header.
  const std::int64_t per = 4096 + 8 + 96 + 8;
  // The maker's own thread takes 1024 + 8 + 96 + 8 = 1136 bytes of the 25000-byte heap, leaving
  // 23864. Each big thread takes 4208, so 5 fit and 2824 bytes remain, too few for a sixth.
  const std::int64_t n = static_cast<std::int64_t>((25000 - (1024 + 8 + 96 + 8)) / per);
  std::vector<std::int64_t> want(static_cast<std::size_t>(n), per);
  for (std::int64_t v :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{osOK}, per, std::int64_t{1}, n})
    want.push_back(v);
  EXPECT_EQ(nums(), want);
  // The low-water mark must record the exhausted moment even though a thread was freed afterwards.
  EXPECT_LT(sim::rtos::heap_min_free(), static_cast<std::size_t>(per));
}

TEST_F(Kernel, FreedHeapBlocksMergeWithBothNeighbours) {
  TestBoard tb(kernel_main({{"t", osPriorityNormal, 1024, [] {
                               // A queue of one item of n bytes takes one block of
                               // 80 + n + 8 bytes (8-aligned): sizes chosen to give whole blocks.
                               auto q = [](std::size_t block) {
                                 return osMessageQueueNew(1, static_cast<std::uint32_t>(block - 88),
                                                          nullptr);
                               };
                               // Four neighbouring blocks with a total of 8000 + 1000 + 8000 +
                               // 1000 = 18000 bytes. Each size is a multiple of 8, so rounding
                               // adds nothing.
                               osMessageQueueId_t a = q(8000), b = q(1000), c = q(8000),
                                                  d = q(1000);
                               // Takes up what is left behind d, so the 18000-byte request further
                               // down cannot be met from untouched memory and has to use the freed
                               // blocks.
                               osMessageQueueId_t rest = q(sim::rtos::heap_free());  // the tail
                               nums().push_back(sim::rtos::heap_free());
                               nums().push_back(q(16) == nullptr);
                               // b then a: a merges with the block after it; d alone; then c
                               // merges with the free blocks on both sides.
                               for (osMessageQueueId_t id : {b, a, d, c})
                                 osMessageQueueDelete(id);
                               nums().push_back(sim::rtos::heap_free());
                               // The free total alone would also be 18000 if the pieces had stayed
                               // apart. Only one merged block can satisfy this request: a and b
                               // form 9000, and freeing c joins it with d's 1000.
                               nums().push_back(q(18000) != nullptr);  // one block again
                               nums().push_back(sim::rtos::heap_free());
                               nums().push_back(rest != nullptr);
                               for (;;)
                                 osDelay(100);
                             }}}));
  EXPECT_EQ(tb.run_ms(5), Ending::kRanToEnd);
  EXPECT_EQ(nums(), (std::vector<std::int64_t>{0, 1, 18000, 1, 0, 1}));
}

TEST_F(Kernel, SelfTerminationReclaimsMemoryAndNeverReturns) {
  TestBoard tb(kernel_main(
      {{"parent", osPriorityNormal, 1024, [] {
          const std::size_t before = sim::rtos::heap_free();
          const std::uint32_t threads_before = sim::rtos::thread_count();
          const osThreadAttr_t a{"child", 0, nullptr, 0, nullptr, 1024, osPriorityHigh, 0, 0};
          // The child has the higher priority, so it runs and ends inside osThreadNew. The id
          // stored here is already stale when the parent gets it, which the checks at the end rely
          // on.
          g_id[0] = osThreadNew(
              [](void *) {
                seq().push_back("child");
                osThreadTerminate(osThreadGetId());
                // Must never appear in the log, because terminating the calling thread does not
                // return.
                seq().push_back("returned from terminate");
              },
              nullptr, &a);
          const osThreadAttr_t b{"returns", 0, nullptr, 0, nullptr, 512, osPriorityHigh, 0, 0};
          osThreadNew([](void *) { seq().push_back("returner"); }, nullptr, &b);
          seq().push_back("parent");
          // Blocking gives lower-priority threads time to run before the measurement, so the
          // memory need not be back at the instant a thread ends.
          osDelay(2);
          nums().push_back(static_cast<std::int64_t>(before - sim::rtos::heap_free()));
          nums().push_back(static_cast<std::int64_t>(sim::rtos::thread_count() - threads_before));
          // The dead thread's id must be recognised and refused, both here and in the terminate
          // call below, and not treated as a live control block.
          nums().push_back(osThreadFlagsSet(g_id[0], 1) == osFlagsErrorParameter);  // stale id
          nums().push_back(osThreadTerminate(g_id[0]));
          for (;;)
            osDelay(100);
        }}}));
  EXPECT_EQ(tb.run_ms(10), Ending::kRanToEnd);
  EXPECT_EQ(seq(), (std::vector<std::string>{"child", "returner", "parent"}));
  EXPECT_EQ(nums(), (std::vector<std::int64_t>{0, 0, 1, osErrorParameter}));
}

// On the board a returning thread function hangs in the kernel's error loop; here the thread ends
// and the others carry on, and the fault is reported (a thread that exits on purpose is not).
TEST_F(Kernel, AThreadFunctionThatReturnsIsReportedAsMisuseAndTheOthersCarryOn) {
  TestBoard tb(kernel_main(
      {{"parent", osPriorityNormal, 1024, [] {
          const std::uint32_t threads_before = sim::rtos::thread_count();
          const osThreadAttr_t r{"returner", 0, nullptr, 0, nullptr, 512, osPriorityHigh, 0, 0};
          // Each of the two high-priority threads runs to its end before its osThreadNew returns,
          // so the log starts with "returner" and "exiter" in creation order.
          osThreadNew([](void *) { seq().push_back("returner"); }, nullptr, &r);
          const osThreadAttr_t e{"exiter", 0, nullptr, 0, nullptr, 512, osPriorityHigh, 0, 0};
          osThreadNew(
              [](void *) {
                seq().push_back("exiter");
                osThreadExit();
              },
              nullptr, &e);
          osDelay(2);
          nums().push_back(static_cast<std::int64_t>(sim::rtos::thread_count() - threads_before));
          // Three further wake-ups show that scheduling and ticks still work after the fault was
          // reported.
          for (int i = 0; i < 3; ++i) {
            osDelay(1);
            seq().push_back("parent");
          }
          for (;;)
            osDelay(100);
        }}}));
  EXPECT_EQ(tb.run_ms(10), Ending::kRanToEnd);
  EXPECT_EQ(seq(), (std::vector<std::string>{"returner", "exiter", "parent", "parent", "parent"}));
  EXPECT_EQ(nums(), (std::vector<std::int64_t>{0}));
  const sim::Diagnostics &diag = sim::rtos::diagnostics();
  // Exactly one report: the thread that fell off its function counts as misuse, while the one that
  // called osThreadExit does not.
  ASSERT_EQ(diag.count(sim::DiagKind::kMisuse), 1u);
  EXPECT_TRUE(diag.contains(sim::DiagKind::kMisuse, "thread returner returned from its function"));
}

TEST_F(Kernel, HigherPriorityRunsFirstAndLowerOnlyWhenItBlocks) {
  // The threads are listed from lowest to highest priority, so creation order would give the
  // opposite of the expected log.
  TestBoard tb(kernel_main({{"low", osPriorityLow, 1024,
                             [] {
                               seq().push_back("low");
                               for (;;)
                                 osDelay(100);
                             }},
                            {"normal", osPriorityNormal, 1024,
                             [] {
                               seq().push_back("normal");
                               // Three ticks pass while "low" is ready. If a tick gave time to
                               // lower priorities, "low" would appear between the two entries of
                               // "normal".
                               busy_ticks(3);
                               seq().push_back("normal blocks");
                               for (;;)
                                 osDelay(100);
                             }},
                            {"high", osPriorityHigh, 1024, [] {
                               seq().push_back("high");
                               for (;;)
                                 osDelay(100);
                             }}}));
  tb.run_ms(10);
  EXPECT_EQ(seq(), (std::vector<std::string>{"high", "normal", "normal blocks", "low"}));
}

TEST_F(Kernel, EqualPrioritiesShareTheProcessorOneTickEach) {
  static std::vector<std::pair<char, std::uint32_t>> turns;
  turns.clear();
  auto spinner = [](char me) {
    return [me] {
      for (;;) {
        // Logs only the first pass of each turn, with the tick at which the turn began, so the
        // list holds switches and not loop passes.
        if (turns.empty() || turns.back().first != me)
          turns.emplace_back(me, osKernelGetTickCount());
        __NOP();
      }
    };
  };
  TestBoard tb(kernel_main({{"a", osPriorityNormal, 1024, spinner('a')},
                            {"b", osPriorityNormal, 1024, spinner('b')},
                            {"c", osPriorityNormal, 1024, spinner('c')}}));
  tb.run_ms(20);
  // Guards the loop below, which would pass on an empty list. A 20 ms run gives close to 20 turns,
  // and the bound leaves some slack.
  ASSERT_GE(turns.size(), 15u);
  const char order[] = {'a', 'b', 'c'};
  for (std::size_t i = 0; i < turns.size(); ++i) {
    EXPECT_EQ(turns[i].first, order[i % 3]) << "turn " << i;
    if (i > 0) {
      // Turns start exactly one tick apart: if "a" starts at tick n, "b" starts at n + 1, "c" at n
      // + 2 and "a" again at n + 3.
      EXPECT_EQ(turns[i].second, turns[i - 1].second + 1) << "turn " << i;
    }
  }
}

// The waiter's priority, to be compared with the spinner's osPriorityNormal, and the log order
// that follows from it.
struct PreemptCase {
  const char *what;
  osPriority_t waiter;
  std::vector<std::string> expected;
};
void PrintTo(const PreemptCase &c, std::ostream *os) {
  *os << c.what;
}
class KernelPreempt : public ::testing::TestWithParam<PreemptCase> {};

TEST_P(KernelPreempt, AnInterruptThatReadiesAHigherThreadSwitchesOnItsReturn) {
  static PreemptCase tc;
  tc = GetParam();
  seq().clear();
  static bool isr_done = false;
  isr_done = false;
  specs().clear();
  TestBoard tb(kernel_main({{"waiter", tc.waiter, 1024,
                             [] {
                               g_id[0] = osThreadGetId();
                               osThreadFlagsWait(1, osFlagsWaitAll, osWaitForever);
                               seq().push_back("waiter");
                               for (;;)
                                 osDelay(100);
                             }},
                            {"spinner", osPriorityNormal, 1024, [] {
                               bool reported = false;
                               for (;;) {
                                 // Records the spinner's first pass after the interrupt, once. Its
                                 // place relative to "waiter" tells whether the switch came on
                                 // interrupt return or later.
                                 if (isr_done && !reported) {
                                   reported = true;
                                   seq().push_back("spinner");
                                 }
                                 __NOP();
                               }
                             }}}));
  hooks().irq = [] {
    osThreadFlagsSet(g_id[0], 1);
    // Logged after the flag is set, so "isr" coming first shows that the switch waits for the
    // handler to finish and does not happen inside osThreadFlagsSet.
    seq().push_back("isr");
    isr_done = true;
  };
  NVIC_SetPriority(static_cast<IRQn_Type>(kTestIrq), 5);
  NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq));
  // Mid-tick, so that a tick does not decide it.
  tb.core().schedule_at(tb.core().cycles_for_ns(3 * kMs + kMs / 2),
                        [] { sim::core().set_pending(sim::exc::kFirstIrq + kTestIrq); });
  tb.run_ms(10);
  EXPECT_EQ(seq(), tc.expected);
}

// With a higher waiter the interrupt returns straight into it. With an equal one the spinner has
// about half a millisecond, from 3.5 ms to the tick at 4 ms, in which to log before the waiter
// gets its turn.
INSTANTIATE_TEST_SUITE_P(
    Table, KernelPreempt,
    ::testing::Values(PreemptCase{"Higher", osPriorityAboveNormal, {"isr", "waiter", "spinner"}},
                      // An equal priority waits for the next tick's time slice.
                      PreemptCase{"Equal", osPriorityNormal, {"isr", "spinner", "waiter"}}),
    [](const ::testing::TestParamInfo<PreemptCase> &p) { return std::string(p.param.what); });

// The interrupt's priority, where a lower number is more urgent, and how many items its handler
// must find in the queue.
struct CriticalCase {
  const char *what;
  std::uint32_t irq_priority;
  std::int64_t items_seen_by_isr;
};
void PrintTo(const CriticalCase &c, std::ostream *os) {
  *os << c.what;
}
class KernelCritical : public ::testing::TestWithParam<CriticalCase> {};

TEST_P(KernelCritical, KernelCallsMaskInterruptsOfPriorityFiveAndBelow) {
  static CriticalCase tc;
  static osMessageQueueId_t q;
  tc = GetParam();
  nums().clear();
  TestBoard tb(kernel_main({{"t", osPriorityNormal, 1024, [] {
                               q = osMessageQueueNew(2, 4, nullptr);
                               NVIC_SetPriority(static_cast<IRQn_Type>(kTestIrq), tc.irq_priority);
                               NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq));
                               // Comes due while the put below is being charged.
                               sim::core().schedule_in(5, [] {
                                 sim::core().set_pending(sim::exc::kFirstIrq + kTestIrq);
                               });
                               const std::uint32_t x = 1;
                               osMessageQueuePut(q, &x, 0, 0);
                               // The mask must be back at 0 once the call returns; a value left
                               // behind would block later interrupts. The handler has pushed its
                               // count before this line, so the log order is count, then mask.
                               nums().push_back(__get_BASEPRI());
                               for (;;)
                                 osDelay(100);
                             }}}));
  hooks().irq = [] { nums().push_back(osMessageQueueGetCount(q)); };
  tb.run_ms(5);
  EXPECT_EQ(nums(), (std::vector<std::int64_t>{tc.items_seen_by_isr, 0}));
}

// Levels 5 and 15 are both held off until the critical section ends, and 4 lies just beyond the
// mask, so the table pins the boundary between 4 and 5.
INSTANTIATE_TEST_SUITE_P(Table, KernelCritical,
                         ::testing::Values(CriticalCase{"PriorityFiveWaitsForTheExit", 5, 1},
                                           CriticalCase{"PriorityFifteenWaitsForTheExit", 15, 1},
                                           CriticalCase{"PriorityFourComesInAtOnce", 4, 0}),
                         [](const ::testing::TestParamInfo<CriticalCase> &p) {
                           return std::string(p.param.what);
                         });

TEST_F(Kernel, DisturbedStackFillCallsTheOverflowHookAtTheNextSwitch) {
  TestBoard tb(kernel_main({{"victim", osPriorityNormal, 1024, [] {
                               g_id[0] = osThreadGetId();
                               osDelay(1);
                               nums().push_back(g_overflow.calls);
                               // Write where only an overflowing stack would reach.
                               sim::rtos::thread_stack_low(osThreadGetId())[5] = std::byte{0};
                               // The check happens when the thread is switched out here. The count
                               // is read as soon as it runs again, before it blocks another time,
                               // so exactly 1 is expected.
                               osDelay(1);
                               nums().push_back(g_overflow.calls);
                               for (;;)
                                 osDelay(100);
                             }}}));
  EXPECT_EQ(tb.run_ms(10), Ending::kRanToEnd);
  ASSERT_EQ(nums().size(), 2u);
  EXPECT_EQ(nums()[0], 0);
  EXPECT_EQ(nums()[1], 1);
  EXPECT_EQ(g_overflow.task, g_id[0]);
  EXPECT_EQ(g_overflow.name, "victim");
}

TEST_F(Kernel, CallsFromAnInterruptFailWithTheirErrorCodesAndLeaveTheKernelIntact) {
  static osMessageQueueId_t q;
  static int loops = 0;
  loops = 0;
  TestBoard tb(kernel_main({{"t", osPriorityNormal, 1024, [] {
                               g_id[0] = osThreadGetId();
                               q = osMessageQueueNew(2, 4, nullptr);
                               // Comes after the id and the queue are stored, because the hook
                               // runs inside this call and uses both.
                               pend_test_irq();
                               for (;;) {
                                 ++loops;
                                 osDelay(1);
                               }
                             }}}));
  hooks().irq = [] {
    const std::uint32_t x = 7;
    std::uint32_t y = 0;
    const osThreadAttr_t a{"x", 0, nullptr, 0, nullptr, 512, osPriorityNormal, 0, 0};
    // The elements of a braced list are evaluated from left to right, so the put with zero timeout
    // fills the queue before the get, and y is read after the get has written 7 to it. The put
    // with timeout 5 returns a parameter error, since an interrupt cannot wait.
    nums() = {osDelay(1), osDelayUntil(5),
              static_cast<std::int32_t>(osThreadFlagsWait(1, osFlagsWaitAny, 0)), osKernelLock(),
              osKernelUnlock(), osKernelInitialize(), osKernelStart(),
              osThreadNew([](void *) {}, nullptr, &a) == nullptr,
              osMessageQueueNew(1, 4, nullptr) == nullptr, osThreadTerminate(g_id[0]),
              osMessageQueuePut(q, &x, 0, 5),
              // allowed from interrupts
              osMessageQueuePut(q, &x, 0, 0), osMessageQueueGet(q, &y, nullptr, 0), y,
              osThreadFlagsSet(g_id[0], 0x10), osKernelGetTickCount() < 100};
  };
  EXPECT_EQ(tb.run_ms(20), Ending::kRanToEnd);
  EXPECT_EQ(nums(), (std::vector<std::int64_t>{
                        osErrorISR, osErrorISR, static_cast<std::int32_t>(osFlagsErrorISR),
                        osErrorISR, osErrorISR, osErrorISR, osErrorISR, 1, 1, osErrorISR,
                        osErrorParameter, osOK, osOK, 7, 0x10, 1}));
  // The loop runs about once per tick, so 20 ms gives close to 20 passes. A kernel left locked or
  // masked by one of the refused calls would stop it early.
  EXPECT_GE(loops, 15);  // the thread carried on
}

TEST_F(Kernel, BadArgumentsFromThreadsGetErrorsOrNull) {
  TestBoard tb(kernel_main(
      {{"t", osPriorityNormal, 1024, [] {
          std::uint32_t x = 0;
          // Two priorities outside the usable range: osPriorityISR lies above the levels meant for
          // ordinary threads, and -3 is negative. Both must give a null id.
          const osThreadAttr_t bad_prio{"p", 0, nullptr, 0, nullptr, 512, osPriorityISR, 0, 0};
          const osThreadAttr_t bad_prio2{
              "p", 0, nullptr, 0, nullptr, 512, static_cast<osPriority_t>(-3), 0, 0};
          static std::uint8_t cb[128];
          // Supplies a control block but no stack memory. Mixing static and allocated memory is
          // refused, even though the control block buffer itself is valid.
          const osThreadAttr_t half_static{"h", 0, cb, sizeof cb, nullptr, 512, osPriorityNormal,
                                           0,   0};
          const std::size_t heap0 = sim::rtos::heap_free();
          // The list is evaluated in order, so the heap difference at its end covers the calls
          // before it. The id passed to osThreadGetName points at a plain integer and must be
          // recognised as no thread.
          nums() = {osThreadFlagsSet(nullptr, 1) == osFlagsErrorParameter,
                    osThreadFlagsSet(osThreadGetId(), 0x80000000u) == osFlagsErrorParameter,
                    osThreadFlagsWait(0x80000001u, osFlagsWaitAny, 0) == osFlagsErrorParameter,
                    osMessageQueueNew(0, 4, nullptr) == nullptr,
                    osMessageQueueNew(4, 0, nullptr) == nullptr,
                    osMessageQueuePut(nullptr, &x, 0, 0),
                    osMessageQueueGet(nullptr, &x, nullptr, 0),
                    osMessageQueuePut(osMessageQueueNew(1, 4, nullptr), nullptr, 0, 0),
                    osThreadTerminate(nullptr),
                    osThreadNew(nullptr, nullptr, nullptr) == nullptr,
                    osThreadNew([](void *) {}, nullptr, &bad_prio) == nullptr,
                    osThreadNew([](void *) {}, nullptr, &bad_prio2) == nullptr,
                    osThreadNew([](void *) {}, nullptr, &half_static) == nullptr,
                    osThreadGetName(reinterpret_cast<osThreadId_t>(&x)) == nullptr,
                    static_cast<std::int64_t>(heap0 - sim::rtos::heap_free())};
          for (;;)
            osDelay(100);
        }}}));
  EXPECT_EQ(tb.run_ms(5), Ending::kRanToEnd);
  // One call in the list creates a valid queue just to put a null message into it. Its block is 80
  // + 4 + 8 = 92 bytes, rounded up to 96, and this must be the whole heap difference: the refused
  // creations take nothing.
  const std::int64_t one_queue = (80 + 4 + 8 + 7) / 8 * 8;
  EXPECT_EQ(nums(), (std::vector<std::int64_t>{1, 1, 1, 1, 1, osErrorParameter, osErrorParameter,
                                               osErrorParameter, osErrorParameter, 1, 1, 1, 1, 1,
                                               one_queue}));
}
