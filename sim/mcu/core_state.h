// Inside of the simulated core, shared by the core, the board and the SysTick model.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/mcu/core.h"
#include "sim/mcu/event.h"
#include "sim/mcu/event_queue.h"
#include "sim/mcu/systick.h"

namespace sim {

inline constexpr std::uint64_t kNeverNs = ~std::uint64_t{0};

struct Core::State {
  explicit State(Core &core)
      : self(core),
        now(core.gate_.now),
        time(core.time_),
        in_events(core.in_events_),
        event_when(core.event_when_),
        systick(core) {}

  Core &self;

  // ---- time
  Cycles &now;     // the inline entry's clock (the core's EntryGate)
  TimeBase &time;  // kept on the core for its inline time queries
  void set_hz(std::uint32_t hz_new);
  std::uint64_t ns_at(Cycles c) const { return time.ns_at(c); }
  Cycles cycle_at_ns(std::uint64_t ns) const { return time.cycle_at_ns(ns); }

  // ---- events
  EventQueue queue;
  // One-shot actions scheduled through Core::schedule_at (harness and tests), owned here.
  std::unordered_map<EventId, std::unique_ptr<Event>> oneshots;
  EventId next_oneshot_id = 1;
  std::function<void(const Event &)> event_observer;
  bool &in_events;     // on the core, for occurrence_ns
  Cycles &event_when;  // due time of the event being run
  // The cycle a wire event due at `ns` is scheduled at: the cycles it is ahead of now at the
  // current clock, rounded up.
  Cycles wire_cycle(std::uint64_t ns) const { return time.wire_cycle(now, ns); }
  void run_due_events();

  // ---- exceptions
  std::array<bool, exc::kVectorCount> pending{};
  int pending_count = 0;
  std::array<std::uint64_t, (exc::kVectorCount + 63) / 64> pending_bits{};
  std::array<bool, exc::kIrqCount> irq_enabled{};
  std::array<std::uint8_t, exc::kVectorCount> prio{};
  std::vector<int> active;
  int prigroup = 0;
  std::uint32_t primask = 0;
  std::uint32_t basepri = 0;
  VectorTable vectors = nullptr;
  IsrHandler default_handler = nullptr;
  bool event_register = false;
  std::uint64_t taken = 0;

  int group_of(int value) const;
  int raw_priority(int n) const;
  int preempt_priority(int n) const;
  int execution_priority(bool ignore_primask) const;
  bool can_pend_now(int n) const;
  int highest_pending() const;
  void set_pending(int n);
  void clear_pending(int n);
  void take(int n);
  void take_pending();

  // ---- run control
  Ending ending = Ending::kRunning;
  std::string detail;
  std::uint64_t end_ns = kNeverNs;
  Cycles end_cycle = kNever;
  std::function<bool()> done;
  std::uint64_t stuck_masked_ns = 0;
  std::uint64_t masked_since_ns = 0;
  Context::Impl *resume = nullptr;  // the context that handed control back to the harness
  void check_stop();
  // Works out the inline entry's limit again: the first cycle at which an entry has something to
  // do (an event due, the run's end), or 0 while every entry must take the full path (something
  // pending, events running, a stop or stop condition, an unwinding stack, a PRIMASK watch). On
  // the harness only due events count. Every context switch wakes the core, so the limit is
  // always worked out for the context that makes the entries.
  void settle();
  // Ends the run with `why` and goes back to the harness for good.
  void fatal(Ending why, std::string detail_text);

  SysTickModel systick;
};

void core_detail_resume(Core::State &s, Context *reset);
bool core_detail_on_harness();

}  // namespace sim
