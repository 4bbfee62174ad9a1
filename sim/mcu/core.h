// The simulated Cortex-M4 core: virtual cycle clock, event queue, exception model (NVIC, SysTick,
// PendSV, SVC, PRIMASK, BASEPRI, nesting); the execution contexts firmware code runs on are in
// sim/mcu/context.h.
//
// Everything the firmware does reaches the simulator through a platform entry: a register access,
// a HAL call, a kernel call or a core intrinsic. Each entry calls Core::enter(cost), which charges
// the cost to the clock, runs the peripheral events that have come due and takes the exceptions
// that are pending and allowed, exactly where the hardware could have taken them.
//
// Exception handlers run as ordinary calls on the stack of the context that was interrupted, the
// way the hardware stacks a frame on the current stack. A handler that switches context (the
// kernel's PendSV and SVC handlers) leaves its frame on the outgoing context; the incoming context
// either returns from its own earlier handler frame or, when it starts fresh, calls
// Core::return_from_exception() once before it runs thread code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/mcu/context.h"
#include "sim/mcu/entry_gate.h"
#include "sim/mcu/time_base.h"

namespace sim {

inline constexpr Cycles kNever = ~Cycles{0};

// Cortex-M exception numbers; peripheral interrupt n is exception kFirstIrq + n.
namespace exc {
inline constexpr int kReset = 1;
inline constexpr int kNmi = 2;
inline constexpr int kHardFault = 3;
inline constexpr int kMemManage = 4;
inline constexpr int kBusFault = 5;
inline constexpr int kUsageFault = 6;
inline constexpr int kSvCall = 11;
inline constexpr int kDebugMon = 12;
inline constexpr int kPendSv = 14;
inline constexpr int kSysTick = 15;
inline constexpr int kFirstIrq = 16;
inline constexpr int kIrqCount = 82;                        // STM32F407
inline constexpr int kVectorCount = kFirstIrq + kIrqCount;  // 98 words, entry 0 the initial SP
}  // namespace exc

// The firmware's vector table as the core reads it: entry 0 is the initial stack pointer (unused on
// the host), entry n the handler of exception n. Null entries are treated as a fault.
using IsrHandler = void (*)();
using VectorTable = const IsrHandler *;

// How a run ended, as the harness reports it.
enum class Ending {
  kRunning,               // not ended yet
  kRanToEnd,              // the requested virtual duration elapsed
  kConditionMet,          // the harness's stop condition became true
  kStoppedInterruptsOff,  // the core spins with interrupts masked: it can never make progress
  kFaultHandler,          // a fault exception or an unused interrupt vector was entered
  kHostError,             // the simulator itself failed (model misuse made fatal, exception, ...)
};
const char *ending_name(Ending e);

class Core;
class Event;
class SysTickModel;

namespace detail {
extern Core *g_core;
[[noreturn]] void no_core();
}  // namespace detail

// The core of the board that is powered on in this process. There is one at a time: the vendor
// API's instance pointers (SPI1, SysTick, ...) name fixed hardware, so the simulated hardware
// behind them is this process's one board.
inline Core &core() {
  if (detail::g_core == nullptr) [[unlikely]]
    detail::no_core();
  return *detail::g_core;
}
inline bool core_exists() {
  return detail::g_core != nullptr;
}

class Core {
 public:
  ~Core();

  // ---- time
  Cycles now() const { return gate_.now; }  // core clock cycles since power-on
  std::uint32_t hz() const;                 // current core clock frequency (16 MHz at reset)
  void set_hz(std::uint32_t hz);            // the RCC model calls this when HCLK changes
  // Exact virtual time (floor), across clock changes. These three are inline: models stamp
  // every edge and wire event with them.
  [[gnu::always_inline]] std::uint64_t now_ns() const { return time_.ns_at(gate_.now); }
  Cycles cycles_for_ns(std::uint64_t ns) const;  // at the current clock, rounded up
  // Virtual time (ns) at which cycle `c` (>= the last clock change) falls, at the current clock.
  [[gnu::always_inline]] std::uint64_t ns_at(Cycles c) const { return time_.ns_at(c); }
  // When the thing now happening took place: inside a peripheral event its due time (the core
  // runs due events at its next platform entry, a little later), otherwise now. Observers stamp
  // what they record with it.
  [[gnu::always_inline]] std::uint64_t occurrence_ns() const {
    return time_.ns_at(in_events_ ? event_when_ : gate_.now);
  }

  // ---- events: models schedule their activity with owned events (sim/mcu/event.h). These
  // one-shot actions in core cycles are for the harness and tests; ids are theirs to keep.
  // Events run inside a platform entry, before pending exceptions are taken; an event may
  // schedule, cancel, set pending and change model state, but it runs no firmware code
  // (Core::enter inside an event is a no-op).
  using EventId = std::uint64_t;
  EventId schedule_at(Cycles when, std::function<void()> fn);  // a past `when` runs at next entry
  EventId schedule_in(Cycles delay, std::function<void()> fn);
  bool cancel(EventId id);         // false if it already ran or never existed
  Cycles next_event_time() const;  // kNever when the queue is empty
  // Sees every event just before it runs (traces); observation only.
  void set_event_observer(std::function<void(const Event &)> observer);

  // ---- the platform entry: charge, run due events, take pending exceptions, honour run stops.
  // Called while the harness itself runs (no firmware context: a test poking registers between
  // runs) it only charges and runs due events.
  //
  // The common case is inline (see sim/mcu/entry_gate.h), the rest out of line.
  void enter(Cycles cost) {
    const Cycles t = gate_.now + cost;
    if (t < gate_.quiet_until) [[likely]] {
      gate_.now = t;
      ++gate_.entries;
      return;
    }
    enter_slow(cost);
  }

  // ---- exceptions and NVIC (priorities are the 8-bit register values; the F4 implements the
  // top 4 bits, so 0x50 is priority 5; the low 4 bits read as zero)
  void set_pending(int exception);
  void clear_pending(int exception);
  bool is_pending(int exception) const;
  bool is_active(int exception) const;
  void enable_irq(int irqn);  // irqn = exception - kFirstIrq
  void disable_irq(int irqn);
  bool irq_enabled(int irqn) const;
  void set_priority(int exception, std::uint8_t value);  // fixed for Reset, NMI, HardFault
  std::uint8_t priority(int exception) const;
  void set_priority_grouping(std::uint32_t group);  // AIRCR PRIGROUP, 0..7
  std::uint32_t priority_grouping() const;
  std::uint32_t primask() const;
  void set_primask(std::uint32_t v);
  std::uint32_t basepri() const;
  void set_basepri(std::uint32_t v);  // 0 disables masking; only the top 4 bits are kept
  int current_exception() const;      // IPSR: 0 in thread mode
  int active_depth() const;           // number of exceptions active (nesting depth)
  // The execution priority as the architecture defines it (group priority of the active
  // exceptions, BASEPRI, PRIMASK): an exception pre-empts only when its group priority is lower.
  // 256 in thread mode with nothing masked.
  int execution_priority() const;
  // The highest-priority exception that is pending and enabled (0 when none), and ICSR's
  // VECTPENDING / RETTOBASE views.
  int highest_pending() const;
  void set_vector_table(VectorTable table);
  VectorTable vector_table() const;

  // SVC instruction: the exception is taken at once. When it cannot be (masked, or not above the
  // current execution priority) the core escalates to HardFault as the hardware does.
  void supervisor_call();
  // Exception return on behalf of a context that starts fresh inside a switching handler (see the
  // top of this file): pops the innermost active exception.
  void return_from_exception();

  // Sleep until an exception is taken (WFI). When nothing can wake the core the clock runs on to
  // the next event; with no event left at all the core sleeps until the run's end.
  void wait_for_interrupt();
  // WFE: returns at once if the event register is set (it is set by exception entry and exit),
  // otherwise sleeps as WFI does.
  void wait_for_event();

  SysTickModel &systick() { return *systick_; }
  // The register values the core's models keep on the gate (sim/mcu/entry_gate.h).
  LiveValue &live_value(LiveValueId id) { return gate_.live[id]; }

  // ---- run control (the Board drives these)
  Ending ending() const;
  void end_run(Ending why);  // stop at the next platform entry, back to the harness
  // Handler the firmware uses for every unlisted vector; entering it ends the run (kFaultHandler).
  void set_default_handler(IsrHandler h);
  // Why a run ended with kFaultHandler or kHostError, for the summary.
  const std::string &ending_detail() const;
  void set_ending_detail(std::string detail);
  std::uint64_t entries() const { return gate_.entries; }  // platform entries made (observation)

  struct State;
  State &state() { return *s_; }  // the inside, for the board (sim/mcu/core_state.h)
  // Something that bears on the next entry changed (an event was scheduled earlier, an exception
  // pended, a stop was requested): the next entry takes the full path, which then works out again
  // how far entries may run without it.
  void wake() { gate_.quiet_until = 0; }
  void wake_by(Cycles when) {  // an event was scheduled at `when`
    if (when < gate_.quiet_until) gate_.quiet_until = when;
  }

 private:
  Core();
  friend class Board;
  void enter_slow(Cycles cost);
  EntryGate gate_;  // what the inline entry needs (g_entry_gate points here while this core lives)
  TimeBase time_;   // cycles to virtual time
  bool in_events_ = false;  // a peripheral event is running (State::run_due_events)
  Cycles event_when_ = 0;   // its due time
  std::unique_ptr<State> s_;
  SysTickModel *systick_ = nullptr;
};

}  // namespace sim
