// The simulated core against the Cortex-M4's behaviour: clock, events, exception priorities and
// masking, SysTick, and the CMSIS register views.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "sim/mcu/core_state.h"
#include "sim/mcu/systick.h"

using namespace fixture;
using sim::Ending;

namespace {

// A function-local static can be reached from lambdas that capture nothing. It keeps its content
// between test cases, so a test has to clear it first.
std::vector<std::string> &log() {
  static std::vector<std::string> l;
  return l;
}

// These are exception numbers, as used by IPSR, ICSR and the vector table. The NVIC functions take
// the interrupt number without the kFirstIrq offset.
constexpr int kIrq = sim::exc::kFirstIrq + kTestIrq;
constexpr int kIrq2 = sim::exc::kFirstIrq + kTestIrq2;

}  // namespace

TEST(CoreClock, VirtualTimeStaysExactAcrossClockChanges) {
  sim::Board board;
  sim::Core &c = board.core();
  EXPECT_EQ(c.hz(), 16'000'000u);
  c.enter(16'000'001);  // one second and one cycle at 16 MHz: 1e9 + 62.5 ns
  EXPECT_EQ(c.now_ns(), 1'000'000'062u);
  c.set_hz(168'000'000);
  // The half nanosecond left over is kept: 84 cycles at 168 MHz are 500 ns more, exactly.
  c.enter(84);
  EXPECT_EQ(c.now_ns(), 1'000'000'562u);
  // Together with the 84 cycles above this makes exactly one second at 168 MHz, so the total is
  // two seconds and 62.5 ns, of which now_ns() shows the whole nanoseconds.
  c.enter(168'000'000 - 84);
  EXPECT_EQ(c.now_ns(), 2'000'000'062u);
  EXPECT_EQ(c.cycles_for_ns(1000), 168u);
  // One nanosecond is 0.168 of a cycle here. Rounding down would give a delay of 0 cycles, and a
  // wait could then end before the time asked for.
  EXPECT_EQ(c.cycles_for_ns(1), 1u);  // rounded up
}

TEST(CoreEvents, RunInTimeOrderWithTiesInInsertionOrderAndCancelledOnesSkipped) {
  sim::Board board;
  sim::Core &c = board.core();
  std::vector<int> order;
  c.schedule_at(300, [&] { order.push_back(3); });
  c.schedule_at(100, [&] { order.push_back(1); });
  auto dropped = c.schedule_at(200, [&] { order.push_back(99); });
  c.schedule_at(200, [&] { order.push_back(2); });
  c.schedule_at(200, [&] { order.push_back(22); });
  // The event is cancelled while still queued, so the first call reports true. The second finds
  // nothing left to cancel and reports false.
  EXPECT_TRUE(c.cancel(dropped));
  EXPECT_FALSE(c.cancel(dropped));
  EXPECT_EQ(c.next_event_time(), 100u);
  c.enter(150);
  EXPECT_EQ(order, (std::vector<int>{1}));
  // One entry passes three due times at once. The two events at 200 run in the order they were
  // scheduled, 2 then 22, before the one at 300.
  c.enter(1000);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 22, 3}));
  EXPECT_EQ(c.next_event_time(), sim::kNever);
}

TEST(CoreEvents, AnEventScheduledBetweenQuietEntriesRunsAtTheFirstEntryThatReachesIt) {
  sim::Board board;
  sim::Core &c = board.core();
  for (int i = 0; i < 5; ++i)
    c.enter(10);  // nothing scheduled: entries take the inline path
  // The due time is 5 cycles ahead and the entries are 2 cycles long. Two of them reach 4, and the
  // third passes the due time and ends at 6.
  const sim::Cycles due = c.now() + 5;
  sim::Cycles ran_at = 0;
  c.schedule_at(due, [&] { ran_at = c.now(); });
  c.enter(2);
  c.enter(2);
  EXPECT_EQ(ran_at, 0u) << "not due yet";
  c.enter(2);
  // An event sees the clock at the end of the entry that reached it, not at its own due time, so a
  // callback that needs its exact due time must keep it itself.
  EXPECT_EQ(ran_at, due + 1) << "runs inside the entry that passes its time";
  // An earlier event than one already waiting is seen too.
  ran_at = 0;
  c.schedule_at(c.now() + 1000, [] {});
  // The event at 1000 is already the next one known, so scheduling this nearer one has to bring
  // that time forward. Otherwise the two short entries below, 4 cycles in all, would pass it by.
  c.schedule_at(c.now() + 3, [&] { ran_at = c.now(); });
  c.enter(2);
  c.enter(2);
  EXPECT_NE(ran_at, 0u);
}

// Exceptions raised from thread mode on the reset context, with priorities from a table.
struct NestCase {
  const char *what;
  // This is the PRIGROUP value, which splits the four priority bits: 3 makes all of them group
  // bits, 4 leaves three, and 7 leaves none. Only the group part decides pre-emption.
  std::uint32_t grouping;
  std::uint32_t prio_first, prio_second;  // NVIC_EncodePriority'd values below
  bool second_preempts;
};

class CoreNesting : public ::testing::TestWithParam<NestCase> {};

TEST_P(CoreNesting, SecondInterruptPreemptsOnlyWithAHigherGroupPriority) {
  static NestCase tc;
  // The copy is static so that the firmware lambda can read it without a capture, and it is
  // assigned anew for each parameter.
  tc = GetParam();
  log().clear();
  TestBoard tb([] {
    NVIC_SetPriorityGrouping(tc.grouping);
    NVIC_SetPriority(static_cast<IRQn_Type>(kTestIrq), tc.prio_first);
    NVIC_SetPriority(static_cast<IRQn_Type>(kTestIrq2), tc.prio_second);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq));
    NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq2));
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kTestIrq));
    // Pending the first interrupt from thread mode makes it run at once, so this entry comes last
    // whether or not the second one nests.
    log().push_back("thread");
  });
  hooks().irq = [] {
    log().push_back("first in " + std::to_string(__get_IPSR()));
    // The second interrupt is pended while the first is active. With a more urgent group priority
    // it runs before "first out"; otherwise it waits for this handler to return.
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kTestIrq2));
    log().push_back("first out");
  };
  hooks().irq2 = [] {
    // The depth tells the two outcomes apart: 2 when the second handler interrupts the first, 1
    // when it follows it.
    log().push_back("second in " + std::to_string(__get_IPSR()) + " depth " +
                    std::to_string(sim::core().active_depth()));
  };
  tb.run_ms(1);
  const std::string first_in = "first in " + std::to_string(kIrq);
  const std::string second_nested = "second in " + std::to_string(kIrq2) + " depth 2";
  const std::string second_chained = "second in " + std::to_string(kIrq2) + " depth 1";
  if (tc.second_preempts)
    EXPECT_EQ(log(), (std::vector<std::string>{first_in, second_nested, "first out", "thread"}));
  else
    EXPECT_EQ(log(), (std::vector<std::string>{first_in, "first out", second_chained, "thread"}));
}

// Under PRIGROUP 4 the lowest priority bit is dropped for the comparison: 5 and 4 both give group
// 2, so there is no pre-emption, while 3 gives group 1 and pre-empts. Under PRIGROUP 7 even 0
// against 15 does not.
INSTANTIATE_TEST_SUITE_P(
    Table, CoreNesting,
    ::testing::Values(NestCase{"4 preemption bits, higher", 3, 6, 5, true},
                      NestCase{"4 preemption bits, equal", 3, 5, 5, false},
                      NestCase{"4 preemption bits, lower", 3, 5, 6, false},
                      // PRIGROUP 4: 3 group bits, 1 sub-priority bit; 4 and 5 share group 2
                      NestCase{"sub-priority only differs", 4, 5, 4, false},
                      NestCase{"group differs", 4, 5, 3, true},
                      // PRIGROUP 7: no group bits at all, nothing pre-empts another interrupt
                      NestCase{"no group bits", 7, 15, 0, false}),
    [](const ::testing::TestParamInfo<NestCase> &p) {
      std::string n = p.param.what;
      // GoogleTest accepts letters, digits and underscores in a parameter name, so "no group bits"
      // becomes "no_group_bits". Names must still differ after the replacement. The cast matters
      // because isalnum is undefined for negative char values.
      for (char &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(CoreMasking, PrimaskAndBasepriHoldInterruptsBackUntilLowered) {
  static std::vector<std::string> seen;
  seen.clear();
  TestBoard tb([] {
    NVIC_SetPriorityGrouping(3);
    NVIC_SetPriority(static_cast<IRQn_Type>(kTestIrq), 5);
    NVIC_SetPriority(static_cast<IRQn_Type>(kTestIrq2), 4);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq));
    NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq2));

    __disable_irq();
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kTestIrq));
    __NOP();
    seen.push_back(std::string("masked, pending ") +
                   std::to_string(NVIC_GetPendingIRQ(static_cast<IRQn_Type>(kTestIrq))));
    // The held interrupt is taken as soon as the mask is lifted, so "irq5" is logged before
    // "unmasked".
    __enable_irq();
    seen.push_back("unmasked");

    __set_BASEPRI(0x50);  // masks 5..15, lets 0..4 in
    // This interrupt has priority 5 and is held by the mask. The next one has priority 4 and gets
    // through, so "irq4" appears before the BASEPRI line, where 0x50 prints as 80.
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kTestIrq));
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kTestIrq2));
    seen.push_back("basepri " + std::to_string(__get_BASEPRI()));
    // Zero switches BASEPRI masking off rather than masking everything. The held priority 5
    // interrupt therefore runs before "done".
    __set_BASEPRI(0);
    seen.push_back("done");
  });
  hooks().irq = [] { seen.push_back("irq5"); };
  hooks().irq2 = [] { seen.push_back("irq4"); };
  tb.run_ms(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"masked, pending 1", "irq5", "unmasked", "irq4",
                                            "basepri 80", "irq5", "done"}));
}

TEST(CoreMasking, DisabledInterruptStaysPendingUntilEnabled) {
  static std::vector<std::string> seen;
  seen.clear();
  TestBoard tb([] {
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kTestIrq));
    __NOP();
    seen.push_back("still pending " +
                   std::to_string(NVIC_GetPendingIRQ(static_cast<IRQn_Type>(kTestIrq))));
    // The pending state is latched regardless of the enable bit, so enabling alone is enough to
    // take the interrupt, before "enabled" is logged.
    NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq));
    seen.push_back("enabled");
  });
  hooks().irq = [] { seen.push_back("irq"); };
  tb.run_ms(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"still pending 1", "irq", "enabled"}));
}

TEST(CoreRegisters, IcsrShowsActiveAndPendingAndPendsPendSv) {
  static std::uint32_t icsr_in_irq = 0, icsr_thread = 0, pendsv_runs = 0;
  icsr_in_irq = icsr_thread = pendsv_runs = 0;
  static std::array<sim::IsrHandler, sim::exc::kVectorCount> v;
  v = make_vectors();
  // PendSV gets a counting handler of its own, so the test can tell that one write to ICSR gives
  // exactly one run.
  v[sim::exc::kPendSv] = [] { ++pendsv_runs; };
  sim::Board board(TestBoard::default_options());
  hooks() = Hooks{};
  hooks().main = [] {
    // Masking keeps the interrupt pending long enough for thread code to see it in ICSR. Without
    // it the handler would run before the read, and the pending fields would be empty.
    __disable_irq();
    NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq));
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kTestIrq));
    icsr_thread = SCB->ICSR;
    __enable_irq();
    SCB->ICSR = SCB_ICSR_PENDSVSET_Msk;
    __NOP();
  };
  hooks().irq = [] { icsr_in_irq = SCB->ICSR; };
  board.power_on(v.data());
  board.run_for(kMs);
  // VECTACTIVE is 0 in thread mode and the running exception's number in a handler. VECTPENDING
  // holds an exception number too, hence the comparison with kIrq rather than kTestIrq.
  EXPECT_EQ(icsr_thread & SCB_ICSR_VECTACTIVE_Msk, 0u);
  EXPECT_EQ((icsr_thread & SCB_ICSR_VECTPENDING_Msk) >> SCB_ICSR_VECTPENDING_Pos,
            static_cast<std::uint32_t>(kIrq));
  EXPECT_NE(icsr_thread & SCB_ICSR_ISRPENDING_Msk, 0u);
  EXPECT_EQ(icsr_in_irq & SCB_ICSR_VECTACTIVE_Msk, static_cast<std::uint32_t>(kIrq));
  // RETTOBASE is set when no other exception is active beneath the current one, as here, where the
  // handler interrupted thread code.
  EXPECT_NE(icsr_in_irq & SCB_ICSR_RETTOBASE_Msk, 0u);
  EXPECT_EQ(pendsv_runs, 1u);
  hooks() = Hooks{};
}

TEST(CoreRegisters, AircrNeedsItsKeyAndCarriesThePriorityGrouping) {
  sim::Board board;
  // A write to AIRCR takes effect only with 0x05FA in the upper half. PRIGROUP sits in bits 8 to
  // 10, so an accepted write would have set the grouping to 5.
  SCB->AIRCR = (0x1234u << 16) | (5u << 8);  // wrong key: ignored
  EXPECT_EQ(NVIC_GetPriorityGrouping(), 0u);
  NVIC_SetPriorityGrouping(3);
  EXPECT_EQ(NVIC_GetPriorityGrouping(), 3u);
  // The key field reads back as 0xFA05, not as the value written. Code that changes one field must
  // therefore replace the upper half instead of writing back what it read.
  EXPECT_EQ(SCB->AIRCR >> 16, 0xFA05u);
  EXPECT_EQ(board.core().priority_grouping(), 3u);
}

TEST(CoreRegisters, PrioritiesKeepTheTopFourBits) {
  sim::Board board;
  NVIC_SetPriority(static_cast<IRQn_Type>(kTestIrq), 5);
  NVIC_SetPriority(PendSV_IRQn, 15);
  NVIC_SetPriority(SysTick_IRQn, 0x1F);  // only 4 bits exist: 0xF
  // The four implemented bits are the upper ones of the byte, so priority 5 is stored as 0x50. The
  // NVIC functions shift in both directions, while the core's own value is the raw byte.
  EXPECT_EQ(board.core().priority(kIrq), 0x50);
  EXPECT_EQ(NVIC_GetPriority(static_cast<IRQn_Type>(kTestIrq)), 5u);
  EXPECT_EQ(board.core().priority(sim::exc::kPendSv), 0xF0);
  // SHP begins at exception 4, because the first exceptions have fixed priorities or none. PendSV
  // is exception 14 and so sits at index 10.
  EXPECT_EQ(SCB->SHP[sim::exc::kPendSv - 4], 0xF0);
  EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 15u);
}

TEST(CoreRegisters, EncodePriorityFollowsTheGrouping) {
  struct Row {
    std::uint32_t group, pre, sub, encoded;
  };
  // Group 4 leaves three pre-emption bits and one sub-priority bit: 5 << 1 | 1 = 11. Group 5
  // splits them two and two: 3 << 2 | 2 = 14. Group 7 has no pre-emption bits, so the 9 is lost
  // and the sub-priority 3 remains.
  for (const Row &r : {Row{3, 5, 0, 5}, Row{3, 15, 1, 15}, Row{4, 5, 1, 11}, Row{5, 3, 2, 14},
                       Row{7, 9, 3, 3}, Row{6, 1, 7, 15}}) {
    EXPECT_EQ(NVIC_EncodePriority(r.group, r.pre, r.sub), r.encoded)
        << "group " << r.group << " pre " << r.pre << " sub " << r.sub;
    std::uint32_t pre = 0, sub = 0;
    // The parts are encoded again rather than compared with the row, since bits that do not fit
    // the grouping are gone: group 7 with pre 9 decodes to pre 0.
    NVIC_DecodePriority(r.encoded, r.group, &pre, &sub);
    EXPECT_EQ(NVIC_EncodePriority(r.group, pre, sub), r.encoded);
  }
}

TEST(CoreSysTick, CountsDownFromLoadSetsCountflagAndPendsAtEachReload) {
  static std::vector<sim::Cycles> ticks_at;
  ticks_at.clear();
  TestBoard tb([] {
    // The counter passes through 999 down to 0, so the period is LOAD + 1 = 1000 cycles.
    SysTick->LOAD = 999;
    SysTick->VAL = 0;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    for (;;)
      __WFI();
  });
  hooks().systick = [] { ticks_at.push_back(sim::core().now()); };
  tb.run_ms(1);  // 16000 cycles at 16 MHz: 16 periods of 1000 cycles
  // The set-up code uses some cycles before the counter starts, so the sixteenth tick can fall
  // outside the millisecond. Checking the distance between ticks also leaves out the constant
  // delay into the handler.
  ASSERT_GE(ticks_at.size(), 15u);
  for (std::size_t i = 1; i < ticks_at.size(); ++i)
    EXPECT_EQ(ticks_at[i] - ticks_at[i - 1], 1000u);
}

TEST(CoreSysTick, ValAndCountflagFollowTheCycleClock) {
  sim::Board board;
  sim::Core &c = board.core();
  auto &st = c.systick();
  st.write_register(sim::SysTickModel::kLoad, 99);
  st.write_register(sim::SysTickModel::kVal, 123);  // any write clears to 0
  EXPECT_EQ(st.value(), 0u);
  st.write_register(sim::SysTickModel::kCtrl, SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk);
  c.enter(1);
  EXPECT_EQ(st.value(), 99u);  // reloaded on the first clock
  c.enter(10);
  EXPECT_EQ(st.value(), 89u);
  EXPECT_EQ(st.read_register(sim::SysTickModel::kCtrl) & SysTick_CTRL_COUNTFLAG_Msk, 0u);
  // The count stands at 89, so this entry ends exactly on the step from 1 to 0. That step sets
  // COUNTFLAG; the reload to 99 comes one clock later.
  c.enter(89);  // reaches 0
  EXPECT_EQ(st.value(), 0u);
  EXPECT_NE(st.read_register(sim::SysTickModel::kCtrl) & SysTick_CTRL_COUNTFLAG_Msk, 0u);
  EXPECT_EQ(st.read_register(sim::SysTickModel::kCtrl) & SysTick_CTRL_COUNTFLAG_Msk, 0u)
      << "reading CTRL clears COUNTFLAG";
  EXPECT_FALSE(c.is_pending(sim::exc::kSysTick)) << "no exception without TICKINT";
  c.enter(1);
  EXPECT_EQ(st.value(), 99u);
  // The external reference (core clock / 8) counts eight times slower.
  st.write_register(sim::SysTickModel::kVal, 0);
  st.write_register(sim::SysTickModel::kCtrl, SysTick_CTRL_ENABLE_Msk);
  const sim::Cycles t0 = c.now();
  c.enter(8 * 11);
  // This counts the multiples of 8 that the clock passes, since the divided clock follows the
  // absolute cycle count and not the moment of enabling. 88 cycles contain 11 of them. The first
  // reloads 99 and the other ten count down, leaving 89.
  const sim::Cycles clocks = (t0 + 88) / 8 - t0 / 8;
  EXPECT_EQ(st.value(), 99u - (clocks - 1));
}

TEST(CoreSysTick, ValReadBeforeTheCrossingEventRanStillShowsTheCounterOfNow) {
  sim::Board board;
  sim::Core &c = board.core();
  auto &st = c.systick();
  st.write_register(sim::SysTickModel::kLoad, 99);
  st.write_register(sim::SysTickModel::kVal, 0);
  const sim::Cycles t0 = c.now();
  st.write_register(sim::SysTickModel::kCtrl, SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk);
  // Reload at t0 + 1, zero at t0 + 100 and t0 + 200. An event due before the first crossing runs
  // first when one entry carries the clock to t0 + 250, two reloads on.
  std::uint32_t seen = 0;
  c.schedule_at(t0 + 50, [&] { seen = st.value(); });
  c.enter(250);
  // The event runs with the clock already at t0 + 250, before the crossings at t0 + 100 and t0 +
  // 200 have been handled. The last reload to 99 was at t0 + 201, and 49 clocks later the count is
  // 50.
  EXPECT_EQ(seen, 50u);
  EXPECT_EQ(st.value(), 50u);
}

TEST(CoreSysTick, NewReloadTakesEffectAtTheNextWrapAndADisabledCounterHolds) {
  sim::Board board;
  sim::Core &c = board.core();
  auto &st = c.systick();
  const std::uint32_t kOn =
      SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
  st.write_register(sim::SysTickModel::kLoad, 99);
  st.write_register(sim::SysTickModel::kVal, 0);
  st.write_register(sim::SysTickModel::kCtrl, kOn);
  // The first clock reloads the cleared counter to 99 and the other ten bring it to 89.
  c.enter(11);
  st.write_register(sim::SysTickModel::kLoad, 49);  // the running count is not disturbed
  EXPECT_EQ(st.value(), 89u);
  c.enter(89);
  EXPECT_EQ(st.value(), 0u);
  EXPECT_TRUE(c.is_pending(sim::exc::kSysTick)) << "pended as the count reaches 0";
  // No firmware runs on this bare core to take the exception, so it would stay pending and spoil
  // the later checks that nothing was pended.
  c.clear_pending(sim::exc::kSysTick);
  c.enter(1);
  EXPECT_EQ(st.value(), 49u);  // reloaded with the new value
  st.write_register(sim::SysTickModel::kCtrl, kOn & ~SysTick_CTRL_ENABLE_Msk);
  c.enter(20);
  EXPECT_EQ(st.value(), 49u);  // held while disabled
  // Enabling does not reload a counter that holds a count: it goes on from 49, and 20 clocks later
  // shows 29.
  st.write_register(sim::SysTickModel::kCtrl, kOn);
  c.enter(20);
  EXPECT_EQ(st.value(), 29u);  // and counts on from there
  st.write_register(sim::SysTickModel::kVal, 7);
  EXPECT_EQ(st.value(), 0u);
  c.enter(1);
  EXPECT_FALSE(c.is_pending(sim::exc::kSysTick)) << "clearing the counter pends nothing";
  EXPECT_EQ(st.value(), 49u);
  // A reload of 0 stops the counter at its next wrap, with no more exceptions.
  st.write_register(sim::SysTickModel::kLoad, 0);
  // These 49 clocks finish the count already running, which may still pend the exception as it
  // reaches 0. It is cleared so that the check after 500 more clocks covers the stopped counter
  // alone.
  c.enter(49);
  c.clear_pending(sim::exc::kSysTick);
  c.enter(500);
  EXPECT_EQ(st.value(), 0u);
  EXPECT_FALSE(c.is_pending(sim::exc::kSysTick));
}

TEST(CoreSysTick, TheRegisterProxyReadsWhatTheModelHoldsThroughEveryKindOfChange) {
  sim::Board board;
  sim::Core &c = board.core();
  auto &st = c.systick();
  const std::uint32_t kOn = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk;
  // Each step changes the counter's state, then the proxy's reads (each one a register access
  // that moves the clock) are compared with the model over more than a period.
  struct Step {
    const char *what;
    std::function<void()> change;
  };
  // The steps run in order on the same counter, and each starts from the state the one before left
  // behind. "disabled" holds a count in mid-period, for instance, and the next step resumes it.
  // Moving a step changes what the later ones test.
  const Step steps[] = {
      {"reset state", [] {}},
      {"enabled, core clock",
       [&] {
         st.write_register(sim::SysTickModel::kLoad, 99);
         st.write_register(sim::SysTickModel::kVal, 0);
         st.write_register(sim::SysTickModel::kCtrl, kOn);
       }},
      {"reload changed mid-count", [&] { st.write_register(sim::SysTickModel::kLoad, 37); }},
      {"disabled", [&] { st.write_register(sim::SysTickModel::kCtrl, 0); }},
      {"enabled again from a held count",
       [&] { st.write_register(sim::SysTickModel::kCtrl, kOn); }},
      {"core clock / 8",
       [&] { st.write_register(sim::SysTickModel::kCtrl, SysTick_CTRL_ENABLE_Msk); }},
      {"counter cleared",
       [&] {
         st.write_register(sim::SysTickModel::kCtrl, kOn);
         st.write_register(sim::SysTickModel::kVal, 5);
       }},
      {"reload of 0", [&] { st.write_register(sim::SysTickModel::kLoad, 0); }},
  };
  for (const Step &step : steps) {
    step.change();
    for (int i = 0; i < 150; ++i) {
      // The proxy is read first because its access moves the clock, and the model is then asked at
      // that same moment. In the opposite order the counter could step between the two readings.
      const std::uint32_t val = SysTick->VAL;
      ASSERT_EQ(val, st.value()) << step.what << ", read " << i;
      const std::uint32_t load = SysTick->LOAD;
      ASSERT_EQ(load, st.load()) << step.what << ", read " << i;
      if (i % 7 == 0) c.enter(3);  // reads at every phase of the register access's charge
    }
  }
}

TEST(CoreSysTick, ConfigRejectsReloadsBeyondTwentyFourBits) {
  sim::Board board;
  // The reload value is the argument minus 1 and has to fit in 24 bits. 0x1000000 is thus the
  // largest period accepted, and this is one more.
  EXPECT_EQ(SysTick_Config(0x1000001u), 1u);
  EXPECT_EQ(SysTick_Config(16000u), 0u);
  EXPECT_EQ(SysTick->LOAD, 15999u);
  EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 15u);
  // The low three bits are ENABLE, TICKINT and CLKSOURCE: the counter runs from the core clock and
  // raises its exception.
  EXPECT_EQ(SysTick->CTRL & 7u, 7u);
}

TEST(CoreSleep, WfiJumpsTheClockToTheNextEvent) {
  static std::uint64_t woke_at = 0;
  static std::uint64_t entries_before = 0, entries_after = 0;
  TestBoard tb([] {
    NVIC_EnableIRQ(static_cast<IRQn_Type>(kTestIrq));
    // The delay is converted to cycles with rounding up, so the wake-up cannot come before 500 ms.
    sim::core().schedule_in(sim::core().cycles_for_ns(500 * kMs),
                            [] { sim::core().set_pending(kIrq); });
    entries_before = sim::core().entries();
    __WFI();
    entries_after = sim::core().entries();
    woke_at = sim::core().now_ns();
    for (;;)
      __WFI();
  });
  EXPECT_EQ(tb.board().run_for(2000 * kMs), Ending::kRanToEnd);
  EXPECT_GE(woke_at, 500 * kMs);
  EXPECT_LT(woke_at, 501 * kMs);
  // At 16 MHz the sleep covers 8,000,000 cycles. Fewer than ten entries means the clock moved to
  // the event in a jump instead of in small steps.
  EXPECT_LT(entries_after - entries_before, 10u) << "the sleep must not spin";
  // Nothing is scheduled by the test after the wake-up, yet the run still ends exactly at its
  // limit while the firmware sleeps in its loop.
  EXPECT_EQ(tb.core().now_ns(), 2000 * kMs);
}
