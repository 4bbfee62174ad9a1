// How the host runs the time base's microsecond busy-wait (the stand-in in platform/hal).
//
// The wait re-reads the microsecond clock until enough time has passed; each reading charges a
// fixed number of cycles and, while the core has nothing due, returns a pure function of the cycle
// count. So the host can work out where the loop ends instead of iterating it, and still leave the
// clock, the entry count, every event, interrupt and preemption exactly where the loop would.
#pragma once

#include <cstdint>

namespace sim {

enum class BusyWaitMode : std::uint8_t {
  kClosedForm,  // jump over the readings that find nothing due (the default)
  kStep,        // run the firmware's own loop, one reading after the other
  kCheck,       // run the loop and also work out each jump; a difference is reported as misuse
};

// kCheck when the environment holds ORVANE_CHECK_FAST_FORWARD=1 (read once), else kClosedForm,
// until set_busy_wait_mode says otherwise.
namespace detail {
extern BusyWaitMode g_busy_wait_mode;
}
inline BusyWaitMode busy_wait_mode() {
  return detail::g_busy_wait_mode;
}
void set_busy_wait_mode(BusyWaitMode mode);
const char *busy_wait_mode_name(BusyWaitMode mode);

// What the check mode compared since the process started.
struct BusyWaitCheck {
  std::uint64_t waits = 0;        // busy-waits run
  std::uint64_t jumps = 0;        // stretches worked out and then run as the loop
  std::uint64_t readings = 0;     // readings those stretches covered
  std::uint64_t differences = 0;  // stretches where the loop did otherwise (each one a misuse)
};
BusyWaitCheck &busy_wait_check();

}  // namespace sim
