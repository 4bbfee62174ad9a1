// The simulated Cortex-M4 core: virtual cycle clock, event queue, exception model (NVIC, SysTick,
// PendSV, SVC, PRIMASK, BASEPRI, nesting) and the execution contexts that firmware code runs on.
//
// Everything the firmware does reaches the simulator through a platform entry: a register access,
// a HAL call, a kernel call or a core intrinsic. Each entry calls Core::enter(cost), which charges
// the cost to the clock, runs the peripheral events that have come due and takes the exceptions
// that are pending and allowed, exactly where the hardware could have taken them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sim {

using Cycles = std::uint64_t;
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
inline constexpr int kIrqCount = 82;                   // STM32F407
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

// The core of the board that is powered on in this process. There is one at a time: the vendor
// API's instance pointers (SPI1, SysTick, ...) name fixed hardware, so the simulated hardware
// behind them is this process's one board.
Core &core();
bool core_exists();

class Core {
 public:
  // ---- time
  Cycles now() const;                 // core clock cycles since power-on
  std::uint32_t hz() const;           // current core clock frequency (16 MHz at reset)
  void set_hz(std::uint32_t hz);      // the RCC model calls this when SYSCLK/HCLK changes
  std::uint64_t now_ns() const;       // exact virtual time, accounting for every clock change
  Cycles cycles_for_ns(std::uint64_t ns) const;  // at the current clock, rounded up

  // ---- events: peripheral activity ordered by time, ties by insertion order
  using EventId = std::uint64_t;
  EventId schedule_at(Cycles when, std::function<void()> fn);
  EventId schedule_in(Cycles delay, std::function<void()> fn);
  bool cancel(EventId id);            // false if it already ran or never existed

  // ---- the platform entry: charge, run due events, take pending exceptions, honour run stops
  void enter(Cycles cost);

  // ---- exceptions and NVIC (priorities are the 8-bit register values; the F4 implements the
  // top 4 bits, so 0x50 is priority 5)
  void set_pending(int exception);
  void clear_pending(int exception);
  bool is_pending(int exception) const;
  bool is_active(int exception) const;
  void enable_irq(int irqn);          // irqn = exception - kFirstIrq
  void disable_irq(int irqn);
  bool irq_enabled(int irqn) const;
  void set_priority(int exception, std::uint8_t value);
  std::uint8_t priority(int exception) const;
  void set_priority_grouping(std::uint32_t group);  // AIRCR PRIGROUP
  std::uint32_t priority_grouping() const;
  std::uint32_t primask() const;
  void set_primask(std::uint32_t v);
  std::uint32_t basepri() const;
  void set_basepri(std::uint32_t v);
  int current_exception() const;      // IPSR: 0 in thread mode
  void set_vector_table(VectorTable table);

  // Sleep until an exception is taken (WFI). When nothing can wake the core the clock runs on to
  // the next event; with no event left at all the run ends at its end time.
  void wait_for_interrupt();

  // ---- observation
  Ending ending() const;
  void end_run(Ending why);           // stop at the next platform entry, back to the harness

 private:
  Core() = default;
  friend class Board;
  struct State;
  std::unique_ptr<State> s_;
};

// A stackful execution context (a Boost.Context fiber) that firmware code runs on: the reset
// context that runs Reset_Handler and main, and one per kernel thread. Only one runs at a time.
class Context {
 public:
  Context(std::string name, std::size_t stack_bytes, std::function<void()> body);
  ~Context();  // a suspended context is unwound (its destructors run)
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;

  const std::string &name() const;
  // Lowest and highest address of the host stack, for stack checks.
  std::byte *stack_low() const;
  std::size_t stack_size() const;
  bool finished() const;

 private:
  friend class Core;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Switches from the running context to `to`; returns when something switches back to the caller.
void switch_to(Context &to);
Context *current_context();  // null while the harness itself runs

}  // namespace sim
