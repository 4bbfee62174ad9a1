// Kernel internals shared by the scheduler and the API: the kernel's critical section, the ISR
// test, thread-flag matching and the wait for a pended switch to complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "kernel_state.h"
#include "sim/mcu/costs.h"

namespace sim::rtos {

// Host stack of a thread: a fixed multiple of the declared size (more under the sanitizers, whose
// frames are larger), with a guard page below.
inline std::size_t host_stack_for(std::size_t declared) {
#if defined(ORVANE_SANITIZE)
  return declared * kHostStackScale * 4;
#else
  return declared * kHostStackScale;
#endif
}

inline bool in_isr() {
  return core().current_exception() != 0;
}

// Kernel critical section: BASEPRI 0x50 masks the interrupts that may call the kernel (5..15).
// The call is charged inside it, so such an interrupt coming due meanwhile waits for the exit.
class Critical {
 public:
  explicit Critical(Cycles cost = cost::kKernelCall) : saved_(core().basepri()) {
    if (saved_ == 0 || saved_ > kCriticalBasepri) core().set_basepri(kCriticalBasepri);
    core().enter(cost);
  }
  // The exit may take a pended switch, so the thread can be suspended inside this destructor and
  // later unwound from it: it must let that unwinding through.
  ~Critical() noexcept(false) {
    if (sim::unwinding()) return;  // a thread unwound at teardown leaves the core alone
    if (std::uncaught_exceptions() > 0) {
      core().set_basepri(saved_);  // a host error on its way out: no switching now
      return;
    }
    exit();
  }
  void exit() {
    if (done_) return;
    done_ = true;
    core().set_basepri(saved_);
    core().enter(0);  // what was held off comes in now
  }
  Critical(const Critical &) = delete;
  Critical &operator=(const Critical &) = delete;

 private:
  std::uint32_t saved_;
  bool done_ = false;
};

inline bool flags_satisfied(const Thread *t) {
  if (t->wait_options & osFlagsWaitAll) return (t->flags & t->wait_mask) == t->wait_mask;
  return (t->flags & t->wait_mask) != 0;
}

// Takes the awaited flags: returns the flag word as it was and clears what was waited for.
inline std::uint32_t take_flags(Thread *t) {
  const std::uint32_t word = t->flags;
  if (!(t->wait_options & osFlagsNoClear)) t->flags &= ~(t->wait_mask & word);
  return word;
}

// Runs after the caller has left its critical section: the pended switch is taken here, and the
// thread comes back once it has been made ready again.
inline void wait_until_running(Thread *t) {
  while (t->state != ThreadState::kRunning)
    core().wait_for_interrupt();
}

}  // namespace sim::rtos
