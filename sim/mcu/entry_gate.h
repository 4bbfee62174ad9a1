// The common case of a platform entry, for code that sees only the register proxy (sim/mcu/reg.h).
//
// Most entries (a busy-wait's clock reads, a pin write) find nothing to do: no event due by the
// charged time, nothing pending, no stop. The core keeps the first cycle at which that stops being
// true in its gate (zero while something needs looking at), so such an entry is a comparison, an
// addition and a count; everything else is done out of line by Core::enter.
#pragma once

#include <cstdint>

namespace sim {

// A register value the core's own model keeps in step with the clock (SysTick's counter and
// reload), so that reading it is arithmetic on the gate instead of a call into the model: within
// cycles [from, from + span) the register reads offset - (now & count_mask), a down-counter with
// the mask all ones, a held value with it zero. A span of 0 sends every read to the model.
struct LiveValue {
  std::uint64_t from = 0;
  std::uint64_t span = 0;
  std::uint64_t offset = 0;
  std::uint64_t count_mask = 0;
};
enum LiveValueId : int { kLiveSysTickVal = 0, kLiveSysTickLoad = 1, kLiveValueCount = 2 };

struct EntryGate {
  std::uint64_t now = 0;          // core clock cycles since power-on
  std::uint64_t quiet_until = 0;  // entries charged to before this cycle have nothing to do
  std::uint64_t entries = 0;      // platform entries made (observation)
  LiveValue live[kLiveValueCount];
};

// The powered core's gate, or while there is none an idle gate whose entries all go out of line.
extern EntryGate *g_entry_gate;

// The full entry: Core::enter when a core exists, nothing otherwise.
void enter_out_of_line(std::uint64_t cost);

// The common case alone: charges the entry and returns true when it has nothing else to do,
// otherwise does nothing and returns false (the caller then takes its full, out-of-line path).
// Never true while no core is powered (the idle gate's limit is 0).
[[gnu::always_inline]] inline bool enter_quietly(std::uint64_t cost) {
  EntryGate &g = *g_entry_gate;
  const std::uint64_t t = g.now + cost;
  if (t < g.quiet_until) [[likely]] {
    g.now = t;
    ++g.entries;
    return true;
  }
  return false;
}

[[gnu::always_inline]] inline void enter_platform(std::uint64_t cost) {
  if (!enter_quietly(cost)) [[unlikely]]
    enter_out_of_line(cost);
}

}  // namespace sim
