// Owned events: the one way a model schedules its own future activity on the virtual clock.
//
// An Event belongs to the model that declares it (a member, never shared), carries a name for
// traces and diagnostics, and has one action fixed at construction. It is either idle or
// scheduled at one time; scheduling it again moves it, cancel() makes it idle, and destroying it
// cancels it, so a model that resets or goes away can never leave a stale action behind.
//
// Two clocks, chosen per event:
//  - Clock::kWire: the time is in virtual nanoseconds (output data rates, frame and byte times,
//    bus bit times, oscillator start-up). Such an event keeps its time when the core clock
//    changes before it is due: the core re-times every pending wire event at the switch.
//  - Clock::kCore: the time is in core clock cycles, for parts clocked by the core itself
//    (SysTick, and the timers, which re-time themselves on a clock change).
//
// Events run inside a platform entry, before pending exceptions are taken, in time order; events
// due at the same cycle run in the order they were (last) scheduled. An action may schedule,
// cancel and change model state but runs no firmware code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/mcu/core.h"

namespace sim {

class Event {
 public:
  enum class Clock : std::uint8_t { kWire, kCore };

  Event(std::string name, std::function<void()> action, Clock clock = Clock::kWire);
  ~Event();
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;

  // Wire events: at an absolute virtual time, or `delay_ns` from now. A time already past runs at
  // the next platform entry.
  void at_ns(std::uint64_t when_ns);
  void in_ns(std::uint64_t delay_ns);
  // Core events: at an absolute core cycle, or `delay` cycles from now.
  void at_cycle(Cycles when);
  void in_cycles(Cycles delay);
  void cancel();

  bool scheduled() const { return slot_ != kIdle; }
  Cycles due_cycle() const { return when_; }  // meaningful while scheduled
  std::uint64_t due_ns() const;               // meaningful while scheduled
  const std::string &name() const { return name_; }
  Clock clock() const { return clock_; }

 private:
  friend class EventQueue;
  friend class Core;
  friend struct Core::State;
  static constexpr std::size_t kIdle = ~std::size_t{0};
  static constexpr std::size_t kFront = kIdle - 1;  // beside the heap, the next due

  std::string name_;
  std::function<void()> action_;
  Clock clock_;
  std::uint64_t oneshot_id_ = 0;  // nonzero: a one-shot of Core::schedule_at, freed once run
  std::size_t slot_ = kIdle;      // position in the queue's heap, or kFront
  Cycles when_ = 0;
  std::uint64_t due_ns_ = 0;  // wire events: the requested time
  std::uint64_t seq_ = 0;     // scheduling order, breaks ties at the same cycle
};

}  // namespace sim
