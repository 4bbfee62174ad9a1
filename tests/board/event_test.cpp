// Owned events: one action per event, moved by rescheduling, gone when cancelled or destroyed,
// and wire time kept across a core clock change.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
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

// The next event due waits beside the heap: one scheduled before it takes its place, one
// scheduled at its cycle follows it, and moving or cancelling it leaves the others in order.
TEST(OwnedEvents, TheEarliestEventKeepsItsOrderWhenOthersComeBeforeBesideOrAfterIt) {
  sim::Board board;
  Recorder r;
  auto a = r.make("a", Event::Clock::kCore), b = r.make("b", Event::Clock::kCore),
       c = r.make("c", Event::Clock::kCore), d = r.make("d", Event::Clock::kCore),
       e = r.make("e", Event::Clock::kCore);
  a->at_cycle(100);  // the earliest
  b->at_cycle(50);   // earlier still
  c->at_cycle(50);   // beside it, scheduled later
  d->at_cycle(40);
  d->cancel();  // the earliest goes; the one it displaced is first again
  e->at_cycle(30);
  e->at_cycle(120);  // moved from first to last
  a->at_cycle(50);   // moved behind its peers at 50
  EXPECT_EQ(board.core().next_event_time(), 50u);
  board.core().enter(500);
  EXPECT_EQ(r.ran, (std::vector<std::string>{"b", "c", "a", "e"}));
  EXPECT_FALSE(d->scheduled());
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

// Actions that move themselves, schedule others (some in the past, some at their own cycle) and
// cancel others: the events run in the order of a plain reference queue, popped by (due cycle,
// scheduling order), and a running event counts as idle.
TEST(OwnedEvents, ActionsThatRescheduleAndCancelKeepTheOrderOfAPlainReferenceQueue) {
  constexpr int kEvents = 12, kRuns = 4000;
  struct Pending {
    sim::Cycles when;
    std::uint64_t seq;
  };
  // Reference: id -> its pending key, or none.
  std::vector<std::optional<Pending>> ref(kEvents);
  std::uint64_t ref_seq = 0;
  auto ref_schedule = [&](int id, sim::Cycles when) { ref[id] = Pending{when, ++ref_seq}; };
  std::vector<int> ran, expected;
  std::uint32_t rng = 12345;
  auto next = [&rng] { return (rng = rng * 1664525u + 1013904223u) >> 8; };

  sim::Board board;
  std::vector<std::unique_ptr<Event>> ev(kEvents);
  std::vector<sim::Cycles> due(kEvents);
  bool idle_while_running = true;
  // What an action does depends only on the random sequence and its own due cycle, so the
  // reference replays it exactly.
  auto act = [&](int id, bool real) {
    const sim::Cycles t = due[id];
    for (int k = 0; k < 2; ++k) {
      const std::uint32_t r = next();
      const int other = static_cast<int>(r % kEvents);
      const sim::Cycles at =
          t + (r >> 4) % 40 - ((r >> 12) % 4 == 0 ? std::min<sim::Cycles>(t, 7) : 0);
      // Mostly this one again (first), then another one: at the same cycle, later, or in the
      // past; now and then a cancel.
      const std::uint32_t op = (r >> 10) % 8;
      const bool self = k == 0 && op != 0;
      switch (self ? 0u : op % 3) {
        case 0:
        case 1: {
          const int who = self ? id : other;
          due[who] = at;
          if (real)
            ev[who]->at_cycle(at);
          else
            ref_schedule(who, at);
          break;
        }
        case 2:
          if (other != id) {
            if (real)
              ev[other]->cancel();
            else
              ref[other].reset();
          }
          break;
        default:
          break;
      }
    }
  };
  for (int i = 0; i < kEvents; ++i)
    ev[i] = std::make_unique<Event>(
        "e" + std::to_string(i),
        [&, i] {
          idle_while_running = idle_while_running && !ev[i]->scheduled();
          ran.push_back(i);
          if (ran.size() < kRuns) act(i, true);
        },
        Event::Clock::kCore);
  // Same start for both, then the same random sequence from here on.
  for (int i = 0; i < kEvents; ++i) {
    due[i] = sim::Cycles(10 + 3 * (i % 4));
    ev[i]->at_cycle(due[i]);
  }
  const std::uint32_t rng_start = rng;
  while (ran.size() < kRuns && board.core().next_event_time() != sim::kNever)
    board.core().enter(1);

  rng = rng_start;
  for (int i = 0; i < kEvents; ++i) {
    due[i] = sim::Cycles(10 + 3 * (i % 4));
    ref_schedule(i, due[i]);
  }
  while (expected.size() < ran.size()) {
    int best = -1;
    for (int i = 0; i < kEvents; ++i)
      if (ref[i] && (best < 0 || ref[i]->when < ref[best]->when ||
                     (ref[i]->when == ref[best]->when && ref[i]->seq < ref[best]->seq)))
        best = i;
    if (best < 0) break;
    due[best] = ref[best]->when;
    ref[best].reset();
    expected.push_back(best);
    if (expected.size() < kRuns) act(best, false);
  }
  EXPECT_EQ(ran.size(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(ran, expected);
  EXPECT_TRUE(idle_while_running);
}

}  // namespace
