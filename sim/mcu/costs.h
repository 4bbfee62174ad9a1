// What each platform entry costs in core clock cycles. Firmware code between entries takes no
// virtual time, so these figures are what makes busy-waits end and the timeline plausible; they
// are rough Cortex-M4 figures (a peripheral register access crosses the bus matrix and an APB
// bridge, a HAL call does some checking and bookkeeping, a kernel call enters a critical section).
#pragma once

#include <cstdint>

namespace sim::cost {

using Cycles = std::uint64_t;

inline constexpr Cycles kIntrinsic = 1;         // __NOP, __DSB, PRIMASK/BASEPRI access, ...
inline constexpr Cycles kRegisterAccess = 2;    // one memory-mapped peripheral register access
inline constexpr Cycles kHalCall = 20;          // entry into a vendor-library function
inline constexpr Cycles kKernelCall = 40;       // a kernel service call
inline constexpr Cycles kKernelTick = 80;       // the kernel's tick handling
inline constexpr Cycles kContextSwitch = 120;   // PendSV save / select / restore
inline constexpr Cycles kExceptionEntry = 12;   // stacking and vector fetch
inline constexpr Cycles kExceptionReturn = 10;  // unstacking
inline constexpr Cycles kThreadCreate = 400;    // control block and stack set-up

}  // namespace sim::cost
