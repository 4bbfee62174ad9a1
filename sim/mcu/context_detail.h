// What the core needs of the execution contexts on its hot path: which context runs, whether
// one is being unwound, and the switch itself. Internal to sim/mcu (core.cpp and context.cpp).
#pragma once

#include "sim/mcu/context.h"

namespace sim::detail {

struct Unwind {};  // thrown on a context to unwind its stack

extern Context::Impl g_harness;   // the host's own stack, where the harness runs
extern Context::Impl *g_current;  // the context that runs now
extern bool g_unwinding;          // destructors on an unwinding fiber must not enter the core

inline bool on_harness() {
  return g_current == &g_harness;
}
void switch_to_impl(Context::Impl &to);

}  // namespace sim::detail
