// How runs end: the verdicts, resuming across runs, and a teardown that unwinds every stack.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kernel_fixture.h"

using namespace fixture;
using sim::Ending;

namespace {
// The firmware's stop for a failed set-up step.
void error_handler() {
  // Masking comes before the loop, so no maskable handler can run during the spin and the firmware
  // has no way out of it. The run then has to be ended by the board.
  __disable_irq();
  while (1) {
    __NOP();
  }
}
}  // namespace

TEST(BoardVerdict, SpinningWithInterruptsOffStopsTheRun) {
  TestBoard tb([] {
    SysTick_Config(16000);  // a live tick that can never be taken
    error_handler();
  });
  // The limit is 5000 ms of virtual time, but the next check requires the verdict before 100 ms. A
  // board that simply ran to its limit would fail both.
  EXPECT_EQ(tb.board().run_for(5000 * kMs), Ending::kStoppedInterruptsOff);
  // Decided after the masked stretch, long before the end of the run.
  EXPECT_LT(tb.core().now_ns(), 100 * kMs);
  // A stopped board stays stopped.
  EXPECT_EQ(tb.board().run_for(kMs), Ending::kStoppedInterruptsOff);
}

// On the Cortex-M, WFI with PRIMASK set still wakes when an enabled interrupt becomes pending,
// though the handler is held back. Here the firmware enables no interrupt after masking, so each
// return from WFI leads straight back to sleep.
TEST(BoardVerdict, SleepingWithInterruptsOffStopsTheRunToo) {
  TestBoard tb([] {
    __disable_irq();
    for (;;)
      __WFI();
  });
  EXPECT_EQ(tb.board().run_for(5000 * kMs), Ending::kStoppedInterruptsOff);
}

// This is the counterpart of the two tests above. Masking is not a stop in itself, as long as the
// firmware unmasks again soon enough.
TEST(BoardVerdict, ShortMaskedStretchesAreFine) {
  TestBoard tb([] {
    SysTick_Config(16000);
    for (;;) {
      __disable_irq();
      for (int i = 0; i < 1000; ++i)
        __NOP();
      __enable_irq();
      // Sleeping with interrupts enabled ties the loop to the 1 ms tick (16000 cycles at 16 MHz),
      // so the 300 ms run repeats the masked stretch many times over.
      __WFI();
    }
  });
  EXPECT_EQ(tb.board().run_for(300 * kMs), Ending::kRanToEnd);
}

// The trigger is a plain function pointer, so a case must be a lambda without captures. The text
// also becomes the test's name, so it must be unique and made of letters, digits and underscores.
struct FaultCase {
  const char *what;
  void (*trigger)();
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os) {
  *os << c.what;
}

class BoardFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BoardFault, EndsTheRunWithTheFaultVerdict) {
  // Being static, the pointer can be used in the firmware lambda without a capture. It is assigned
  // in a separate statement because a static's initializer runs once, which would leave every
  // later case with the first case's trigger.
  static void (*trigger)();
  trigger = GetParam().trigger;
  TestBoard tb([] {
    trigger();
    for (;;)
      __WFI();
  });
  EXPECT_EQ(tb.board().run_for(100 * kMs), Ending::kFaultHandler);
  EXPECT_FALSE(tb.board().ending_detail().empty());
  EXPECT_LT(tb.core().now_ns(), kMs);
}

INSTANTIATE_TEST_SUITE_P(Table, BoardFault,
                         ::testing::Values(FaultCase{"NmiPended",
                                                     [] {
                                                       // NMI needs no enabling and is not held back by
                                                       // PRIMASK or BASEPRI, so pending it is enough to
                                                       // enter its handler.
                                                       SCB->ICSR = SCB_ICSR_NMIPENDSET_Msk;
                                                       __NOP();
                                                     }},
                                           FaultCase{"UnlistedInterruptGoesToTheDefaultHandler",
                                                     [] {
                                                       NVIC_EnableIRQ(USART1_IRQn);
                                                       NVIC_SetPendingIRQ(USART1_IRQn);
                                                     }},
                                           FaultCase{"SvcWithInterruptsMaskedEscalates",
                                                     [] {
                                                       // PRIMASK blocks SVCall, whose priority is
                                                       // configurable. A supervisor call cannot wait as an
                                                       // interrupt can, so the core escalates it to
                                                       // HardFault.
                                                       __disable_irq();
                                                       sim::core().supervisor_call();
                                                     }}),
                         [](const ::testing::TestParamInfo<FaultCase> &p) {
                           return std::string(p.param.what);
                         });

TEST(BoardVerdict, ResetHandlerThatReturnsIsAFault) {
  static std::array<sim::IsrHandler, sim::exc::kVectorCount> v;
  v = make_vectors();
  // The run begins at this entry, so returning from it leaves the core with no caller to go back
  // to.
  v[sim::exc::kReset] = [] { __NOP(); };
  sim::Board board;
  board.power_on(v.data());
  EXPECT_EQ(board.run_for(kMs), Ending::kFaultHandler);
  EXPECT_EQ(board.ending_detail(), "Reset_Handler returned");
}

TEST(BoardVerdict, NullVectorIsAFault) {
  static std::array<sim::IsrHandler, sim::exc::kVectorCount> v;
  v = make_vectors();
  // The table holds the system exceptions first and the interrupts from kFirstIrq on. Clearing
  // just this entry lets start-up proceed as usual, and the fault comes when the interrupt is
  // taken.
  v[sim::exc::kFirstIrq + kTestIrq] = nullptr;
  sim::Board board;
  // The hooks outlive the test, so they are reset here and again at the end. A main left behind
  // would otherwise still be set for the next test.
  hooks() = Hooks{};
  hooks().main = [] {
    NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq));
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kTestIrq));
  };
  board.power_on(v.data());
  EXPECT_EQ(board.run_for(kMs), Ending::kFaultHandler);
  hooks() = Hooks{};
}

TEST(BoardVerdict, AnExceptionInFirmwareCodeIsAHostError) {
  TestBoard tb([] {
    __NOP();
    // The exception must not escape from run_for into the test. It is turned into a verdict, with
    // its message kept in the ending detail.
    throw std::runtime_error("model misuse");
  });
  EXPECT_EQ(tb.board().run_for(kMs), Ending::kHostError);
  EXPECT_NE(tb.board().ending_detail().find("model misuse"), std::string::npos);
}

TEST(BoardRun, ConditionEndsTheRunAndTheRunResumesWhereItStopped) {
  static int loops = 0;
  loops = 0;
  TestBoard tb([] {
    SysTick_Config(16000);
    for (;;) {
      ++loops;
      __WFI();
    }
  });
  // The first pass counts 1 without waiting and each later pass needs a tick, so the condition is
  // met after about nine ticks. The exact count checked next shows that the firmware gets no
  // further pass once the condition holds.
  EXPECT_EQ(tb.board().run_until([] { return loops >= 10; }, 1000 * kMs), Ending::kConditionMet);
  EXPECT_EQ(loops, 10);
  // Five more milliseconds bring about five more ticks, hence about 15. The bounds leave one
  // either way for where in the tick period the run stopped.
  EXPECT_EQ(tb.board().run_for(5 * kMs), Ending::kRanToEnd);
  EXPECT_GE(loops, 14);
  EXPECT_LE(loops, 16);
  EXPECT_EQ(tb.board().run_until([] { return false; }, 3 * kMs), Ending::kRanToEnd);
}

TEST(BoardRun, ChunkedRunsMatchOneLongRun) {
  auto run = [](int chunks) {
    std::vector<std::uint64_t> stamps;
    static std::vector<std::uint64_t> *out;
    // The thread functions capture nothing and reach this call's vector through the static
    // pointer. It must be set before the board runs, and again on each call, because the previous
    // vector is gone by then.
    out = &stamps;
    TestBoard tb(kernel_main({{"a", osPriorityNormal, 1024,
                               [] {
                                 for (;;) {
                                   out->push_back(sim::core().now());
                                   osDelay(3);
                                 }
                               }},
                              {"b", osPriorityNormal, 1024, [] {
                                 for (;;) {
                                   out->push_back(sim::core().now() + 1);
                                   osDelay(2);
                                 }
                               }}}));
    // The division truncates: seven chunks of 8,571,428 ns end 4 ns short of the single 60 ms run.
    for (int i = 0; i < chunks; ++i)
      tb.board().run_for(60 * kMs / chunks);
    return stamps;
  };
  const auto one = run(1);
  // With a 1 ms kernel tick, 60 ms gives about 20 stamps from "a" and 30 from "b". The check keeps
  // two empty or very short records from passing as equal.
  EXPECT_GT(one.size(), 40u);
  EXPECT_EQ(one, run(7));
}

TEST(BoardTeardown, UnwindsEveryStackIncludingBlockedThreads) {
  static int destroyed = 0;
  destroyed = 0;
  // None of the thread functions returns, so a Guard's destructor can run only if its thread's
  // stack is unwound from outside.
  struct Guard {
    ~Guard() { ++destroyed; }
  };
  {
    TestBoard tb(kernel_main({{"blocked", osPriorityNormal, 1024,
                               [] {
                                 Guard g;
                                 osThreadFlagsWait(1, osFlagsWaitAll, osWaitForever);
                               }},
                              {"sleeping", osPriorityBelowNormal, 1024,
                               [] {
                                 Guard g;
                                 for (;;)
                                   osDelay(1000);
                               }},
                              {"spinning", osPriorityLow, 1024,
                               [] {
                                 Guard g;
                                 for (;;)
                                   __NOP();
                               }},
                              {"never ran", osPriorityIdle, 1024, [] {
                                 // The spinning thread has a higher priority and does not block,
                                 // so this one gets no processor time and its Guard is never
                                 // constructed.
                                 Guard g;
                                 for (;;)
                                   __NOP();
                               }}}));
    EXPECT_EQ(tb.run_ms(20), Ending::kRanToEnd);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 3);  // the fourth never started
}
