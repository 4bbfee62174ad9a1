// The simulated Cortex-M4 core: clock, events and exceptions (the fibers are in context.cpp).
#include "sim/mcu/core.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/mcu/board.h"
#include "sim/mcu/context_detail.h"
#include "sim/mcu/core_state.h"
#include "sim/mcu/costs.h"
#include "sim/mcu/systick.h"

namespace sim {

const char *ending_name(Ending e) {
  switch (e) {
    case Ending::kRunning:
      return "running";
    case Ending::kRanToEnd:
      return "ran to the end";
    case Ending::kConditionMet:
      return "condition met";
    case Ending::kStoppedInterruptsOff:
      return "stopped with interrupts off";
    case Ending::kFaultHandler:
      return "fault handler";
    case Ending::kHostError:
      return "host error";
  }
  return "?";
}

namespace detail {
Core *g_core = nullptr;

void no_core() {
  std::fprintf(stderr, "orvane: no board is powered on\n");
  std::abort();
}
}  // namespace detail

namespace {
using detail::g_core;
EntryGate g_idle_gate;  // no core: quiet_until stays 0, so every entry goes out of line
}  // namespace

// Constant-initialised, so register accesses made during static initialisation find a gate.
EntryGate *g_entry_gate = &g_idle_gate;

// ------------------------------------------------------------------------------------------------
// Core

namespace {
// Records the running context before switching away, because core_detail_resume picks the context
// to continue from s.resume. To the caller this call just returns once the run goes on.
void yield_to_harness(Core::State &s) {
  s.resume = detail::g_current;
  detail::switch_to_impl(detail::g_harness);
}
}  // namespace

// With no core powered on, an entry charges nothing and runs nothing.
void enter_out_of_line(std::uint64_t cost) {
  if (g_core != nullptr) g_core->enter(cost);
}

// State binds references to gate_, time_, in_events_ and event_when_, so the class must keep
// declaring these before s_.
Core::Core() : s_(std::make_unique<State>(*this)), systick_(&s_->systick) {
  g_core = this;
  g_entry_gate = &gate_;
  s_->set_hz(16'000'000);
}
Core::~Core() {
  // Models may outlive the core: their events are left idle, then the core's own one-shots go.
  s_->queue.detach_all();
  s_->oneshots.clear();
  // Only the core the globals point to resets them. The gate goes back to the idle one because
  // gate_ dies with this object.
  if (g_core == this) {
    g_core = nullptr;
    g_entry_gate = &g_idle_gate;
  }
}

// The time base changes first, since the two conversions below must use the new clock. The run's
// end is fixed in nanoseconds: 1000 ns ahead is 16 cycles at 16 MHz but 168 at 168 MHz. The wake
// drops a quiet limit worked out in old cycles.
void Core::State::set_hz(std::uint32_t hz_new) {
  time.set_hz(now, hz_new);
  end_cycle = cycle_at_ns(end_ns);
  // Wire events keep their time in nanoseconds across the switch.
  queue.retime_wire([this](std::uint64_t ns) { return wire_cycle(ns); });
  self.wake();
}

std::uint32_t Core::hz() const {
  return s_->time.hz();
}
void Core::set_hz(std::uint32_t hz) {
  if (hz == 0) throw std::invalid_argument("core clock of 0 Hz");
  s_->set_hz(hz);
}
Cycles Core::cycles_for_ns(std::uint64_t ns) const {
  return s_->time.cycles_for_ns(ns);
}

// ---- events

Core::EventId Core::schedule_at(Cycles when, std::function<void()> fn) {
  auto &s = *s_;
  // Ids start at 1, because run_due_events reads 0 as an event that is not a one-shot.
  const EventId id = s.next_oneshot_id++;
  auto e = std::make_unique<Event>("one-shot", std::move(fn), Event::Clock::kCore);
  e->oneshot_id_ = id;
  e->at_cycle(when);
  s.oneshots.emplace(id, std::move(e));
  return id;
}
Core::EventId Core::schedule_in(Cycles delay, std::function<void()> fn) {
  return schedule_at(s_->now + delay, std::move(fn));
}
bool Core::cancel(EventId id) {
  auto it = s_->oneshots.find(id);
  // A one-shot whose action is running has left the queue, so cancelling itself gives false and
  // does not destroy the function being executed.
  if (it == s_->oneshots.end() || !it->second->scheduled()) return false;
  s_->oneshots.erase(it);
  return true;
}

Cycles Core::next_event_time() const {
  return s_->queue.next_time();
}

void Core::set_event_observer(std::function<void(const Event &)> observer) {
  s_->event_observer = std::move(observer);
}

void Core::State::run_due_events() {
  // The queue is read afresh on each pass, so an action that schedules something at or before now
  // has it run in this same call.
  while (!queue.empty() && queue.next_time() <= now) {
    Event *e = queue.top();
    queue.pop();
    event_when = e->when_;
    in_events = true;
    // A zero limit sends any entry made by the action to enter_slow, which returns uncharged while
    // in_events is set. The inline path would add its cost to the clock.
    self.wake();
    if (event_observer) event_observer(*e);
    try {
      e->action_();
    } catch (...) {
      // Left set, the flag would turn every later entry into a no-op.
      in_events = false;
      throw;
    }
    in_events = false;
    // A one-shot is done once it has run (unless its action scheduled it again).
    if (e->oneshot_id_ != 0 && !e->scheduled()) oneshots.erase(e->oneshot_id_);
  }
}

// ---- exceptions

int Core::State::group_of(int value) const {
  // PRIGROUP sets how many low bits are ignored for pre-emption. With 3 the mask is 0xF0; with 4
  // it is 0xE0, so 0x50 and 0x40 both become 0x40 and cannot pre-empt each other. With 7 the mask
  // is 0.
  const int mask = ~((2 << prigroup) - 1) & 0xFF;
  return value & mask;
}

int Core::State::raw_priority(int n) const {
  switch (n) {
    case exc::kReset:
      return -3;
    case exc::kNmi:
      return -2;
    case exc::kHardFault:
      return -1;
    default:
      return prio[static_cast<std::size_t>(n)];
  }
}

int Core::State::preempt_priority(int n) const {
  // The fixed negative priorities skip the mask: -1 & 0xF0 would be 240 and put HardFault near the
  // bottom.
  const int raw = raw_priority(n);
  return raw < 0 ? raw : group_of(raw);
}

int Core::State::execution_priority(bool ignore_primask) const {
  // 256 lies above any 8-bit priority, so in unmasked thread mode every exception can pre-empt.
  int ep = 256;
  for (int a : active)
    ep = std::min(ep, preempt_priority(a));
  if (basepri != 0) ep = std::min(ep, group_of(static_cast<int>(basepri)));
  // Since pre-emption needs a strictly lower value, 0 blocks all configurable priorities while NMI
  // and HardFault still pass.
  if (primask && !ignore_primask) ep = std::min(ep, 0);
  return ep;
}

bool Core::State::can_pend_now(int n) const {
  return n < exc::kFirstIrq || irq_enabled[static_cast<std::size_t>(n - exc::kFirstIrq)];
}

int Core::State::highest_pending() const {
  if (pending_count == 0) return 0;
  // Compares full priorities, not groups: among pending exceptions the subpriority decides which
  // goes first, though it never lets one pre-empt another.
  int best = 0;
  int best_raw = 1 << 10;
  for (std::size_t w = 0; w < pending_bits.size(); ++w) {
    std::uint64_t bits = pending_bits[w];
    while (bits) {
      const int n = static_cast<int>(w * 64) + __builtin_ctzll(bits);
      bits &= bits - 1;
      if (!can_pend_now(n)) continue;
      const int raw = raw_priority(n);
      if (raw < best_raw) {  // ties go to the lower exception number, met first
        best_raw = raw;
        best = n;
      }
    }
  }
  return best;
}

// The flag, the count and the bit must change together. Pending an exception twice counts once,
// and a disabled interrupt is counted too, which keeps entries on the full path until it is
// enabled or cleared.
void Core::State::set_pending(int n) {
  auto &p = pending[static_cast<std::size_t>(n)];
  if (!p) {
    p = true;
    ++pending_count;
    self.wake();
    pending_bits[static_cast<std::size_t>(n) / 64] |= std::uint64_t{1} << (n % 64);
  }
}
void Core::State::clear_pending(int n) {
  auto &p = pending[static_cast<std::size_t>(n)];
  if (p) {
    p = false;
    --pending_count;
    pending_bits[static_cast<std::size_t>(n) / 64] &= ~(std::uint64_t{1} << (n % 64));
  }
}

void Core::State::fatal(Ending why, std::string detail_text) {
  // The first failure stands: a normal ending may be replaced by it, but a later failure changes
  // neither the reason nor the text.
  if (ending == Ending::kRunning || ending == Ending::kRanToEnd ||
      ending == Ending::kConditionMet) {
    ending = why;
    detail = std::move(detail_text);
  }
  self.wake();
  if (!detail::on_harness()) {
    yield_to_harness(*this);
    // A run that ended this way is never resumed; unwinding is the only way back here.
    throw detail::Unwind{};
  }
}

void Core::State::take(int n) {
  // Cleared before the handler runs, so an exception pended again from inside its own handler
  // stays pending and is taken once more.
  clear_pending(n);
  const IsrHandler h = vectors ? vectors[n] : nullptr;
  // Exceptions 2 to 6 end the run even when the table has a handler for them.
  const bool fault = n >= exc::kNmi && n <= exc::kUsageFault;
  if (fault || h == nullptr || (default_handler && h == default_handler)) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s exception %d", fault ? "fault" : "unhandled", n);
    fatal(Ending::kFaultHandler, buf);
    return;
  }
  now += cost::kExceptionEntry;
  active.push_back(n);
  event_register = true;
  ++taken;
  // Entries made by the handler may take further exceptions on top of this one, and a context
  // switch inside it suspends this call until the context runs again.
  h();
  // The exception returns on whatever context is running now (see core.h).
  if (!active.empty()) active.pop_back();
  now += cost::kExceptionReturn;
  event_register = true;
}

void Core::State::take_pending() {
  // Everything is worked out again after each handler, which may have changed masks, priorities or
  // pending state. An equal group priority waits: 0x40 does not interrupt an active 0x40.
  while (pending_count != 0) {
    const int n = highest_pending();
    if (n == 0) return;
    if (preempt_priority(n) >= execution_priority(false)) return;
    take(n);
  }
}

void Core::State::check_stop() {
  // An ending already set, for example by end_run, leaves through fatal and is not resumed. The
  // condition and end-time cases below yield plainly, so the context can continue in a later run.
  if (ending != Ending::kRunning) {
    fatal(ending, detail);
    return;
  }
  if (primask && stuck_masked_ns != 0 && ns_at(now) - masked_since_ns >= stuck_masked_ns) {
    fatal(Ending::kStoppedInterruptsOff, "PRIMASK held set");
    return;
  }
  if (done && done()) {
    ending = Ending::kConditionMet;
    self.wake();
    yield_to_harness(*this);
    return;
  }
  if (now >= end_cycle) {
    ending = Ending::kRanToEnd;
    self.wake();
    yield_to_harness(*this);
  }
}

void Core::State::settle() {
  Cycles limit;
  if (in_events || detail::g_unwinding)
    limit = 0;
  else if (detail::on_harness())  // the harness's entries only charge and run due events
    limit = queue.next_time();
  else if (pending_count != 0 || ending != Ending::kRunning || done ||
           (primask && stuck_masked_ns != 0))
    limit = 0;
  else
    limit = std::min(queue.next_time(), end_cycle);
  // The limit is exclusive. With now at 490 and an event due at 500, a cost of 2 stays inline,
  // while a cost of 10 reaches 500 and takes the full path.
  self.gate_.quiet_until = limit;
}

void Core::enter_slow(Cycles cost) {
  auto &s = *s_;
  if (s.in_events || detail::g_unwinding) return;
  ++gate_.entries;
  // The inline path left the clock untouched before coming here, so the cost is charged once.
  s.now += cost;
  s.run_due_events();
  // Most entries that come here only ran an event: with the run going on, nothing masked,
  // no stop condition and nothing pending, the stop check and the exception entry have
  // nothing to do.
  if (!detail::on_harness() &&  // the harness itself: charge only
      (s.ending != Ending::kRunning || s.primask || s.done || s.pending_count != 0 ||
       s.now >= s.end_cycle)) {
    // The stop check comes first, so a run that is over enters no further handler.
    s.check_stop();
    s.take_pending();
  }
  // Must come last, as events and handlers may have changed what the limit depends on.
  s.settle();
}

void Core::set_pending(int exception) {
  // Entry 0 is the stack pointer, not an exception; it and numbers past the table are ignored.
  if (exception <= 0 || exception >= exc::kVectorCount) return;
  s_->set_pending(exception);
}
void Core::clear_pending(int exception) {
  if (exception <= 0 || exception >= exc::kVectorCount) return;
  s_->clear_pending(exception);
}
bool Core::is_pending(int exception) const {
  if (exception <= 0 || exception >= exc::kVectorCount) return false;
  return s_->pending[static_cast<std::size_t>(exception)];
}
bool Core::is_active(int exception) const {
  return std::find(s_->active.begin(), s_->active.end(), exception) != s_->active.end();
}
void Core::enable_irq(int irqn) {
  // No wake is needed: an interrupt already pending has kept the limit at 0.
  if (irqn >= 0 && irqn < exc::kIrqCount) s_->irq_enabled[static_cast<std::size_t>(irqn)] = true;
}
void Core::disable_irq(int irqn) {
  if (irqn >= 0 && irqn < exc::kIrqCount) s_->irq_enabled[static_cast<std::size_t>(irqn)] = false;
}
bool Core::irq_enabled(int irqn) const {
  return irqn >= 0 && irqn < exc::kIrqCount && s_->irq_enabled[static_cast<std::size_t>(irqn)];
}
void Core::set_priority(int exception, std::uint8_t value) {
  if (exception <= exc::kHardFault || exception >= exc::kVectorCount) return;
  // Only the top four bits are kept, so 0x5F reads back as 0x50.
  s_->prio[static_cast<std::size_t>(exception)] = static_cast<std::uint8_t>(value & 0xF0);
}
std::uint8_t Core::priority(int exception) const {
  if (exception <= exc::kHardFault || exception >= exc::kVectorCount) return 0;
  return s_->prio[static_cast<std::size_t>(exception)];
}
void Core::set_priority_grouping(std::uint32_t group) {
  s_->prigroup = static_cast<int>(group & 7);
}
std::uint32_t Core::priority_grouping() const {
  return static_cast<std::uint32_t>(s_->prigroup);
}
std::uint32_t Core::primask() const {
  return s_->primask;
}
void Core::set_primask(std::uint32_t v) {
  auto &s = *s_;
  const std::uint32_t b = v & 1;
  // Only the change from clear to set starts the watch; setting PRIMASK again does not extend it.
  if (b && !s.primask) s.masked_since_ns = s.ns_at(s.now);
  s.primask = b;
  // Without this, inline entries could run on to the old limit with the masked time unchecked.
  if (b) wake();
}
std::uint32_t Core::basepri() const {
  return s_->basepri;
}
void Core::set_basepri(std::uint32_t v) {
  s_->basepri = v & 0xF0;
}
int Core::current_exception() const {
  return s_->active.empty() ? 0 : s_->active.back();
}
int Core::active_depth() const {
  return static_cast<int>(s_->active.size());
}
int Core::execution_priority() const {
  return s_->execution_priority(false);
}
int Core::highest_pending() const {
  return s_->highest_pending();
}
void Core::set_vector_table(VectorTable table) {
  s_->vectors = table;
}
VectorTable Core::vector_table() const {
  return s_->vectors;
}

void Core::supervisor_call() {
  auto &s = *s_;
  enter(cost::kIntrinsic);
  // Tested before pending, because take_pending would silently leave a blocked SVCall pending.
  // With PRIMASK set and SVCall at priority 0, 0 >= 0 escalates.
  if (s.preempt_priority(exc::kSvCall) >= s.execution_priority(false)) {
    s.fatal(Ending::kFaultHandler, "SVC escalated to HardFault");
    return;
  }
  s.set_pending(exc::kSvCall);
  s.take_pending();
}

void Core::return_from_exception() {
  auto &s = *s_;
  // Does for a fresh context what take does after its handler returns. The active stack is shared
  // by all contexts, so each exception entry needs exactly one pop.
  if (!s.active.empty()) s.active.pop_back();
  s.now += cost::kExceptionReturn;
  s.event_register = true;
}

void Core::wait_for_interrupt() {
  auto &s = *s_;
  // Read before the entry, since an exception taken inside enter already satisfies the wait.
  const std::uint64_t before = s.taken;
  enter(cost::kIntrinsic);
  if (detail::on_harness()) return;
  while (s.taken == before) {
    // Woken (without taking it, under PRIMASK) by an exception that would pre-empt.
    const int n = s.highest_pending();
    if (n != 0 && s.preempt_priority(n) < s.execution_priority(true)) return;
    // The clock jumps to whichever comes first. With an event at 5000 and the run's end at 4000 it
    // stops at 4000, and check_stop yields there; when resumed, the loop sleeps on.
    Cycles target = std::min(next_event_time(), s.end_cycle);
    if (s.primask && s.stuck_masked_ns != 0)
      target = std::min(target, s.cycle_at_ns(s.masked_since_ns + s.stuck_masked_ns));
    if (target == kNever) {
      s.fatal(Ending::kHostError, "core asleep with no end time");
      return;
    }
    if (target > s.now) s.now = target;
    ++gate_.entries;
    s.run_due_events();
    s.check_stop();
    s.take_pending();
  }
  s.settle();
}

void Core::wait_for_event() {
  auto &s = *s_;
  if (s.event_register) {
    s.event_register = false;
    enter(cost::kIntrinsic);
    return;
  }
  wait_for_interrupt();
  // Taking an exception sets the register on entry and exit, so without this the next WFE would
  // return at once.
  s.event_register = false;
}

Ending Core::ending() const {
  return s_->ending;
}
void Core::end_run(Ending why) {
  auto &s = *s_;
  // An earlier ending is kept. The switch to the harness happens later, in check_stop.
  if (s.ending == Ending::kRunning) s.ending = why;
  wake();
}
void Core::set_default_handler(IsrHandler h) {
  s_->default_handler = h;
}
const std::string &Core::ending_detail() const {
  return s_->detail;
}
void Core::set_ending_detail(std::string detail) {
  s_->detail = std::move(detail);
}

// Used by Board.
void core_detail_resume(Core::State &s, Context *reset) {
  Context::Impl *to = s.resume;
  // Cleared before the switch, because the context records itself here again when it yields. The
  // reset context is used only when none is waiting.
  s.resume = nullptr;
  if (!to) {
    if (!reset) return;
    to = reset->impl_for_board();
  }
  detail::switch_to_impl(*to);
}
bool core_detail_on_harness() {
  return detail::on_harness();
}

}  // namespace sim
