// Owned events: one action per event, moved by rescheduling, gone when cancelled or destroyed,
// and wire time kept across a core clock change.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/mcu/board.h"
#include "sim/mcu/event.h"

namespace {

using sim::Event;

struct Recorder {
  std::vector<std::string> ran;
  std::unique_ptr<Event> make(const std::string &name, Event::Clock clock = Event::Clock::kWire) {
    return std::make_unique<Event>(
        name, [this, name] { ran.push_back(name); }, clock);
  }
};

TEST(OwnedEvents, RescheduleMovesTheOneActionAndTiesRunInSchedulingOrder) {
  sim::Board board;
  Recorder r;
  auto a = r.make("a", Event::Clock::kCore), b = r.make("b", Event::Clock::kCore),
       c = r.make("c", Event::Clock::kCore);
  a->at_cycle(100);
  b->at_cycle(200);
  c->at_cycle(200);
  a->at_cycle(200);  // moved, and now the last one scheduled at 200
  EXPECT_TRUE(a->scheduled());
  EXPECT_EQ(board.core().next_event_time(), 200u);
  board.core().enter(500);
  EXPECT_EQ(r.ran, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_FALSE(a->scheduled());
}

TEST(OwnedEvents, CancelledAndDestroyedEventsNeverRun) {
  sim::Board board;
  Recorder r;
  auto kept = r.make("kept"), cancelled = r.make("cancelled"), destroyed = r.make("destroyed");
  kept->in_ns(1000);
  cancelled->in_ns(500);
  destroyed->in_ns(700);
  cancelled->cancel();
  destroyed.reset();
  EXPECT_FALSE(cancelled->scheduled());
  board.core().enter(board.core().cycles_for_ns(10'000));
  EXPECT_EQ(r.ran, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(board.core().next_event_time(), sim::kNever);
}

TEST(OwnedEvents, WireTimeSurvivesTheClockSwitchWhileCoreTimeDoesNot) {
  sim::Board board;
  sim::Core &core = board.core();
  std::uint64_t wire_ran_ns = 0, core_ran_ns = 0;
  Event wire("wire", [&] { wire_ran_ns = core.now_ns(); });
  Event cyc(
      "cycles", [&] { core_ran_ns = core.now_ns(); }, Event::Clock::kCore);
  // 2.5 ms ahead at 16 MHz, then the core speeds up by 10.5 before either is due.
  wire.in_ns(2'500'000);
  cyc.in_cycles(core.cycles_for_ns(2'500'000));
  core.enter(16);  // 1 us
  core.set_hz(168'000'000);
  EXPECT_EQ(wire.due_ns(), 2'500'000u);
  while (core.next_event_time() != sim::kNever)
    core.enter(1);
  EXPECT_NEAR(static_cast<double>(wire_ran_ns), 2'500'000.0, 10.0);
  // A core-clocked part counts cycles: its 40000 cycles now pass 10.5 times faster.
  EXPECT_LT(core_ran_ns, 300'000u);
}

TEST(OwnedEvents, AnEventThatOutlivesItsBoardIsLeftIdle) {
  Recorder r;
  std::unique_ptr<Event> e;
  {
    sim::Board board;
    e = r.make("late");
    e->in_ns(1000);
  }
  EXPECT_FALSE(e->scheduled());
  sim::Board next;
  e.reset();  // must not touch the new board's queue
  EXPECT_EQ(next.core().next_event_time(), sim::kNever);
}

}  // namespace
