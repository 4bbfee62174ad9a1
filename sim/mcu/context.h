// Execution contexts: the stackful fibers firmware code runs on (the reset context and one per
// kernel thread), with the switch between them. The core (sim/mcu/core.h) takes exceptions on
// whatever context runs; the board unwinds every context before it goes away.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace sim {

// A stackful execution context (a Boost.Context fiber) that firmware code runs on: the reset
// context that runs Reset_Handler and main, and one per kernel thread. Only one runs at a time.
// Contexts are made while a Board exists and registered with it, so that the board can unwind them
// all before it goes away. The host stack has a guard page below it.
class Context {
 public:
  Context(std::string name, std::size_t stack_bytes, std::function<void()> body);
  ~Context();  // a suspended context is unwound (its destructors run); never destroy the running
               // one
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;

  const std::string &name() const;
  // Lowest address and size of the usable host stack, for stack checks.
  std::byte *stack_low() const;
  std::size_t stack_size() const;
  bool started() const;
  bool finished() const;
  // Unwinds a suspended context now (its destructors run) and marks it finished. No-op when it
  // never started or already finished.
  void unwind();

  struct Impl;
  Impl *impl_for_board() const { return impl_.get(); }

 private:
  friend void switch_to(Context &to);
  friend class Board;
  std::unique_ptr<Impl> impl_;
};

// Switches from the running context (or the harness) to `to`; returns when something switches
// back to the caller.
void switch_to(Context &to);
Context *current_context();  // null while the harness itself runs
// True while a context is being unwound (teardown, reaped threads): destructors on its stack must
// leave the core alone.
bool unwinding();

}  // namespace sim
