// The host kernel's scheduler: threads on fibers of the simulated core, priorities with
// round-robin time slicing on the 1000 Hz tick, switches through a pended PendSV as on the board,
// termination and reaping, and the observation calls.
#include <algorithm>
#include <cstring>

#include "kernel_internal.h"
#include "sim/mcu/mcu.h"
#include "sim/mcu/systick.h"

namespace sim::rtos {

Kernel *g_kernel = nullptr;

// The Kernel constructor stores its own address in g_kernel, so the pointer is valid as soon as
// emplace_part returns.
Kernel &make_kernel() {
  board().emplace_part<Kernel>();
  return *g_kernel;
}

namespace detail {
// Points at the live kernel's tick member and is null without a kernel, so it has to change
// together with g_kernel.
const std::uint64_t *g_tick = nullptr;
}

Kernel::Kernel() {
  g_kernel = this;
  detail::g_tick = &tick;
}
Kernel::~Kernel() {
  // The board has unwound every context already; this frees the records.
  zombies.clear();
  threads.clear();
  // Another kernel may have registered itself in the meantime; its pointers must survive this
  // destructor.
  if (g_kernel == this) {
    g_kernel = nullptr;
    detail::g_tick = nullptr;
  }
}

// ---- threads and scheduling

Thread *Kernel::find(osThreadId_t id) const {
  if (!id) return nullptr;
  // The handle is compared with the live threads and not dereferenced. A terminated thread has
  // moved to zombies, so its handle gives nullptr here.
  for (const auto &t : threads)
    if (t.get() == id) return t.get();
  return nullptr;
}

Queue *Kernel::find_queue(osMessageQueueId_t id) const {
  if (!id) return nullptr;
  for (const auto &q : queues)
    if (q.get() == id) return q.get();
  return nullptr;
}

std::uint32_t Kernel::actor() const {
  // An interrupt can arrive while a thread is current, so current alone does not name the caller.
  // Calls before the first thread runs also get ~0.
  if (in_isr() || !current) return ~0u;
  return current->index;
}

void Kernel::record(TraceEvent::Kind k, std::uint32_t thread, std::uint32_t other,
                    std::uint32_t value, const void *bytes, std::size_t n) {
  if (!tracing) return;
  // With a limit of 3, the fourth event is counted and not stored, so a full trace keeps its
  // earliest events.
  if (trace_limit != 0 && trace.size() >= trace_limit) {
    ++trace_dropped;
    return;
  }
  TraceEvent e{core().now_ns(), k, thread, other, value, {}};
  if (bytes && n) {
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    e.bytes.assign(p, p + n);
  }
  trace.push_back(std::move(e));
}

// Queues the new thread as ready but does not request a switch; a caller that wants it to preempt
// must do so itself. When the heap cannot hold the stack or the control block it returns nullptr,
// with no block left allocated and no index used up.
Thread *Kernel::create_thread(osThreadFunc_t func, void *arg, const std::string &name, int priority,
                              std::size_t stack_bytes, bool is_static) {
  auto t = std::make_unique<Thread>();
  Thread *raw = t.get();
  if (!is_static) {
    // Stack first, then the control block, as the board's kernel does.
    raw->stack_block = heap.allocate(stack_bytes);
    if (!raw->stack_block) return nullptr;
    raw->tcb_block = heap.allocate(kThreadControlBlockBytes);
    if (!raw->tcb_block) {
      heap.release(*raw->stack_block);
      return nullptr;
    }
  }
  raw->index = next_thread_index++;
  raw->name = name;
  raw->priority = priority;
  raw->func = func;
  raw->argument = arg;
  raw->stack_bytes = stack_bytes;
  raw->is_static = is_static;
  // This body runs on the thread's own fiber at its first switch-in, not during creation. The
  // captured raw pointer stays valid when the unique_ptr later moves from threads to zombies,
  // because the Thread object itself does not move.
  raw->context = std::make_unique<Context>(name, host_stack_for(stack_bytes), [this, raw] {
    // A fresh thread is entered from the switching exception (PendSV or SVC): return from it.
    core().return_from_exception();
    // A first entry does not come back through the end of switch_context(), so terminated threads
    // are reaped here as well.
    reap();
    raw->func(raw->argument);
    // On the board a thread function must not return (the kernel's return address is an error
    // loop, so the board hangs there). Here the thread ends as if it had called osThreadExit and
    // the kernel carries on, and the fault is reported so that a test sees it.
    diagnostics().misuse(
        "thread " + raw->name +
        " returned from its function (the board would hang; the thread was ended)");
    osThreadExit();
  });
  // Marks the lowest bytes of the stack, which grows down towards them; check_stack() later looks
  // for a change in this pattern.
  std::memset(raw->context->stack_low(), kStackFill, kStackCheckBytes);
  // Names are kept by index outside the Thread, so the trace can still name a thread after it has
  // been freed.
  if (trace_thread_names.size() <= raw->index) trace_thread_names.resize(raw->index + 1);
  trace_thread_names[raw->index] = name;
  threads.push_back(std::move(t));
  make_ready(raw);
  record(TraceEvent::kThreadNew, raw->index, 0, static_cast<std::uint32_t>(priority));
  return raw;
}

Diagnostics &Kernel::diagnostics() {
  if (Mcu *m = mcu_if_present()) return m->diag();
  return own_diagnostics;
}

// Works for a new thread and for a blocked one. The thread must not be in a ready list already,
// since ready_push() does not look for duplicates.
void Kernel::make_ready(Thread *t) {
  if (t->state == ThreadState::kBlocked && t->wake_tick != kNoTimeout)
    timed.erase(std::remove(timed.begin(), timed.end(), t), timed.end());
  t->state = ThreadState::kReady;
  t->wait = Wait::kNone;
  t->wait_queue = nullptr;
  t->wake_tick = kNoTimeout;
  ready_push(t);
}

// Adds at the back, which gives round-robin order within a priority. The list and its bit in
// ready_levels must change together, or highest_ready() misses the thread or names an empty level.
void Kernel::ready_push(Thread *t) {
  ready[static_cast<std::size_t>(t->priority)].push_back(t);
  ready_levels |= std::uint64_t{1} << t->priority;
}

// The level must hold a thread, since front() of an empty deque is undefined. Callers pass the
// result of highest_ready() after ruling out -1.
Thread *Kernel::ready_pop(int priority) {
  auto &q = ready[static_cast<std::size_t>(priority)];
  Thread *t = q.front();
  q.pop_front();
  if (q.empty()) ready_levels &= ~(std::uint64_t{1} << priority);
  return t;
}

// Takes the thread out of both lists whatever its state; removing a thread that is in neither
// changes nothing.
void Kernel::unready(Thread *t) {
  auto &q = ready[static_cast<std::size_t>(t->priority)];
  q.erase(std::remove(q.begin(), q.end(), t), q.end());
  if (q.empty()) ready_levels &= ~(std::uint64_t{1} << t->priority);
  timed.erase(std::remove(timed.begin(), timed.end(), t), timed.end());
}

void Kernel::request_switch() {
  core().set_pending(exc::kPendSv);
}

// Marks the running thread as blocked and pends the switch; the thread stops only when
// switch_context() runs. wake is an absolute tick, and with kNoTimeout the thread stays out of
// timed, so no tick wakes it.
void Kernel::block_current(Wait w, std::uint64_t wake) {
  Thread *t = current;
  t->state = ThreadState::kBlocked;
  t->wait = w;
  t->timed_out = false;
  t->wake_tick = wake;
  if (wake != kNoTimeout) timed.push_back(t);
  request_switch();
}

// Wakes the threads whose time has come and tells the caller whether to request a switch; it does
// not switch by itself.
bool Kernel::increment_tick() {
  ++tick;
  bool switch_due = false;
  for (std::size_t i = 0; i < timed.size();) {
    Thread *t = timed[i];
    if (t->wake_tick <= tick) {
      // i stays put after the erase, because the next entry slides into this place.
      timed.erase(timed.begin() + static_cast<std::ptrdiff_t>(i));
      // Already out of timed, so clearing the wake tick spares make_ready() a second search.
      t->wake_tick = kNoTimeout;
      // For a delay, reaching the wake tick is the normal end; for other waits it means that the
      // awaited thing did not come.
      if (t->wait != Wait::kDelay) t->timed_out = true;
      const std::uint32_t tid = t->index;
      // Read before make_ready(), which resets wait to kNone.
      const Wait w = t->wait;
      make_ready(t);
      if (w == Wait::kFlags) record(TraceEvent::kFlagsTimeout, tid, 0, 0);
      if (current && t->priority >= current->priority) switch_due = true;
    } else {
      ++i;
    }
  }
  // Time slicing: another thread of the running one's priority is ready.
  if (current && current->state == ThreadState::kRunning &&
      !ready[static_cast<std::size_t>(current->priority)].empty())
    switch_due = true;
  return switch_due;
}

// Finds an overflow only after the fact, and only if it changed the marked bytes. Nothing here
// restores the pattern, so a damaged stack is counted again at each later switch away from that
// thread.
void Kernel::check_stack(Thread *t) {
  if (!t->context || !t->context->stack_low()) return;
  static const std::array<std::byte, kStackCheckBytes> fill = [] {
    std::array<std::byte, kStackCheckBytes> a;
    a.fill(std::byte{kStackFill});
    return a;
  }();
  if (std::memcmp(t->context->stack_low(), fill.data(), kStackCheckBytes) != 0) {
    ++overflow_reports;
    vApplicationStackOverflowHook(t, reinterpret_cast<signed char *>(t->name.data()));
  }
}

void Kernel::switch_context() {
  // The scheduler lock holds the switch back; yield_pending remembers that one was asked for.
  if (locked) {
    yield_pending = true;
    return;
  }
  Thread *out = current;
  const int best = highest_ready();
  const bool out_runs = out && out->state == ThreadState::kRunning;
  // Equal priority does not keep the running thread: that is how a time slice passes the core on.
  // With A running at 24 and B, C ready at 24, B is taken and A queues behind C. With the best
  // ready thread at 23, A goes on.
  if (best < 0 || (out_runs && out->priority > best)) return;  // the running thread stays
  Thread *in = ready_pop(best);
  if (out_runs) {
    out->state = ThreadState::kReady;
    ready_push(out);
  }
  in->state = ThreadState::kRunning;
  current = in;
  ++switches;
  // A terminated thread is skipped; its record still exists, since it waits in zombies.
  if (out && out->state != ThreadState::kTerminated) check_stack(out);
  record(TraceEvent::kSwitch, out ? out->index : ~0u, in->index, 0);
  // Control returns here only when the outgoing thread is chosen again, so current, the states and
  // the trace event must all be settled before this call.
  switch_to(*in->context);
  // Back on the outgoing thread: it has been switched in again.
  reap();
}

// Unlike switch_context(), there is no outgoing thread to save or requeue, and the trace shows ~0
// in its place.
void Kernel::start_first() {
  if (!start_requested) return;  // a stray SVC does nothing
  start_requested = false;
  const int best = highest_ready();
  if (best < 0) return;
  Thread *in = ready_pop(best);
  in->state = ThreadState::kRunning;
  current = in;
  ++switches;
  record(TraceEvent::kSwitch, ~0u, in->index, 0);
  switch_to(*in->context);
  // The start-up context is never resumed.
}

// Ends another thread and returns, or ends the caller and does not return. The thread must still
// be in threads, because the search result is used without a check.
void Kernel::terminate(Thread *t) {
  const bool self = t == current;
  unready(t);
  t->state = ThreadState::kTerminated;
  // The heap blocks go back at once, while the record and its host context live on in zombies
  // until reap().
  if (t->stack_block) heap.release(*t->stack_block);
  if (t->tcb_block) heap.release(*t->tcb_block);
  t->stack_block.reset();
  t->tcb_block.reset();
  record(TraceEvent::kThreadExit, t->index, 0, 0);
  auto it = std::find_if(threads.begin(), threads.end(), [t](auto &p) { return p.get() == t; });
  zombies.push_back(std::move(*it));
  threads.erase(it);
  if (!self) return;
  request_switch();
  // A raised BASEPRI could mask the PendSV just requested, and this thread would then wait here
  // with nothing to switch it away.
  core().set_basepri(0);
  for (;;)
    core().wait_for_interrupt();  // switched away for good
}

void Kernel::reap() {
  // Only contexts other than the running one can be unwound.
  for (std::size_t i = 0; i < zombies.size();) {
    // A thread that ends itself is still on its own fiber, so it is left for a later call made
    // from another thread.
    if (zombies[i]->context.get() == current_context()) {
      ++i;
      continue;
    }
    // Leaves the list before it is destroyed, so that destructors run by the unwinding find
    // zombies in a consistent state.
    std::unique_ptr<Thread> z = std::move(zombies[i]);
    zombies.erase(zombies.begin() + static_cast<std::ptrdiff_t>(i));
    z.reset();
  }
}

void on_kernel_start(std::function<void()> hook) {
  kernel().start_hook = std::move(hook);
}

void start_tick_at(std::uint64_t t) {
  Kernel &k = kernel();
  if (k.state != osKernelRunning) k.tick = t;
}

// ---- observation

std::size_t heap_free() {
  // These readers test g_kernel instead of calling kernel(), so looking at the figures does not
  // create a kernel.
  return g_kernel ? g_kernel->heap.free_bytes() : 0;
}
std::size_t heap_min_free() {
  return g_kernel ? g_kernel->heap.min_free() : 0;
}
std::uint64_t switch_count() {
  return g_kernel ? g_kernel->switches : 0;
}
std::uint64_t tick_count64() {
  return g_kernel ? g_kernel->tick : 0;
}
Diagnostics &diagnostics() {
  return kernel().diagnostics();
}

std::uint64_t stack_overflow_reports() {
  return g_kernel ? g_kernel->overflow_reports : 0;
}
std::uint32_t thread_count() {
  return g_kernel ? static_cast<std::uint32_t>(g_kernel->threads.size()) : 0;
}
// Static threads are left out, so the list can be shorter than thread_count().
std::vector<osThreadId_t> thread_ids() {
  std::vector<osThreadId_t> ids;
  if (Kernel *k = kernel_if_exists())
    for (const auto &t : k->threads)
      if (!t->is_static) ids.push_back(t.get());
  return ids;
}
std::byte *thread_stack_low(osThreadId_t id) {
  Thread *t = g_kernel ? g_kernel->find(id) : nullptr;
  return t ? t->context->stack_low() : nullptr;
}
std::size_t thread_stack_bytes(osThreadId_t id) {
  Thread *t = g_kernel ? g_kernel->find(id) : nullptr;
  return t ? t->context->stack_size() : 0;
}
QueueStats queue_stats() {
  return g_kernel ? g_kernel->qstats : QueueStats{};
}
void observe_queue_puts(
    std::function<void(osMessageQueueId_t, const void *item, std::uint32_t size)> observer) {
  kernel().put_observer = std::move(observer);
}
void trace_name_queue(osMessageQueueId_t id, const std::string &name) {
  if (!g_kernel) return;
  if (Queue *q = g_kernel->find_queue(id)) {
    // Queues can be named in any order; indexes skipped by the resize get empty names.
    if (g_kernel->trace_queue_names.size() <= q->index)
      g_kernel->trace_queue_names.resize(q->index + 1);
    g_kernel->trace_queue_names[q->index] = name;
  }
}
void observe_queue_gets(
    std::function<void(osMessageQueueId_t, const void *destination, std::uint32_t size)> observer) {
  kernel().get_observer = std::move(observer);
}

}  // namespace sim::rtos
