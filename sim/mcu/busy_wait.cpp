#include "sim/mcu/busy_wait.h"

#include <cstdlib>
#include <cstring>

namespace sim {

namespace {
BusyWaitMode from_environment() {
  const char *v = std::getenv("ORVANE_CHECK_FAST_FORWARD");
  return (v != nullptr && std::strcmp(v, "1") == 0) ? BusyWaitMode::kCheck
                                                    : BusyWaitMode::kClosedForm;
}
}  // namespace

// Read before main; a wait made during static initialisation sees the closed form (zero).
BusyWaitMode detail::g_busy_wait_mode = from_environment();

void set_busy_wait_mode(BusyWaitMode m) {
  detail::g_busy_wait_mode = m;
}
BusyWaitCheck &busy_wait_check() {
  static BusyWaitCheck c;
  return c;
}
const char *busy_wait_mode_name(BusyWaitMode m) {
  switch (m) {
    case BusyWaitMode::kClosedForm:
      return "closed form";
    case BusyWaitMode::kStep:
      return "step";
    case BusyWaitMode::kCheck:
      return "check";
  }
  return "?";
}

}  // namespace sim
