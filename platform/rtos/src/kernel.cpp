// The host kernel: a priority scheduler with round-robin time slicing on a 1000 Hz tick, thread
// flags, fixed-size-copy message queues and a 25000-byte heap, behind the CMSIS-RTOS2 API. Each
// thread is a fiber on the simulated core; switches go through a pended PendSV as on the board.
#include <algorithm>
#include <cstring>
#include <exception>

#include "kernel_state.h"
#include "sim/mcu/costs.h"
#include "sim/mcu/systick.h"

namespace sim::rtos {

namespace {
// Set by the constructor and cleared by the destructor, so the observation functions can test for
// a kernel without creating one.
Kernel *g_kernel = nullptr;

// Host stack of a thread: a fixed multiple of the declared size (more under the sanitizers, whose
// frames are larger), with a guard page below.
std::size_t host_stack_for(std::size_t declared) {
#if defined(ORVANE_SANITIZE)
  return declared * kHostStackScale * 4;
#else
  return declared * kHostStackScale;
#endif
}

bool in_isr() {
  return core().current_exception() != 0;
}

// Kernel critical section: BASEPRI 0x50 masks the interrupts that may call the kernel (5..15).
// The call is charged inside it, so such an interrupt coming due meanwhile waits for the exit.
class Critical {
 public:
  // Raises the mask only if BASEPRI is open or weaker than the kernel's level. A lower non-zero
  // value masks more, so a caller already at 0x40 keeps it. The saved value goes back on exit,
  // which lets sections nest.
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
  // Blocking calls run this by hand before they wait; done_ then turns the destructor's call into
  // a no-op, so the old mask is not written again after the thread resumes.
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

// With flags 0x5 and mask 0x3, waiting for any flag succeeds through bit 0, while osFlagsWaitAll
// fails because bit 1 is missing. An empty mask satisfies the all case at once and never the any
// case.
bool flags_satisfied(const Thread *t) {
  if (t->wait_options & osFlagsWaitAll) return (t->flags & t->wait_mask) == t->wait_mask;
  return (t->flags & t->wait_mask) != 0;
}

// Takes the awaited flags: returns the flag word as it was and clears what was waited for.
std::uint32_t take_flags(Thread *t) {
  const std::uint32_t word = t->flags;
  // Only awaited bits go: flags 0x5 with mask 0x3 return 0x5 and leave 0x4 set for a later wait.
  if (!(t->wait_options & osFlagsNoClear)) t->flags &= ~(t->wait_mask & word);
  return word;
}

}  // namespace

Kernel &kernel() {
  // The constructor sets g_kernel while the board builds the part, and the dereference below
  // relies on that.
  if (!g_kernel) board().emplace_part<Kernel>();
  return *g_kernel;
}
Kernel *kernel_if_exists() {
  return g_kernel;
}

Kernel::Kernel() {
  g_kernel = this;
}
Kernel::~Kernel() {
  // The board has unwound every context already; this frees the records.
  zombies.clear();
  threads.clear();
  // Compared first, so that a kernel created since then keeps its pointer.
  if (g_kernel == this) g_kernel = nullptr;
}

// ---- heap

Heap::Heap() {
  free_.emplace(0, kHeapBytes);
}

// First fit by ascending offset. The bound check comes before the rounding, so a huge request
// cannot wrap the sum below into a small one.
std::optional<std::size_t> Heap::allocate(std::size_t bytes) {
  if (bytes == 0 || bytes > kHeapBytes) return std::nullopt;
  const std::size_t need =
      (bytes + kHeapBlockHeader + kHeapAlignment - 1) / kHeapAlignment * kHeapAlignment;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < need) continue;
    const std::size_t off = it->first;
    const std::size_t size = it->second;
    free_.erase(it);
    std::size_t taken = size;
    if (size - need >= 2 * kHeapBlockHeader) {  // split off the rest
      free_.emplace(off + need, size - need);
      taken = need;
    }
    used_.emplace(off, taken);
    free_bytes_ -= taken;
    // A low-water mark: release raises free_bytes_ but leaves this alone.
    min_free_ = std::min(min_free_, free_bytes_);
    return off + kHeapBlockHeader;
  }
  return std::nullopt;
}

void Heap::release(std::size_t payload) {
  const std::size_t off = payload - kHeapBlockHeader;
  auto u = used_.find(off);
  if (u == used_.end()) return;
  std::size_t start = off;
  std::size_t size = u->second;
  used_.erase(u);
  free_bytes_ += size;
  // Suppose 64 bytes are free at 0 and 32 at 192, and the 128-byte block at 64 is released. The
  // right neighbour makes the size 160, then the left one moves the start to 0 and the size to
  // 224, leaving one entry.
  auto next = free_.lower_bound(start);
  if (next != free_.end() && start + size == next->first) {
    size += next->second;
    next = free_.erase(next);
  }
  // next may be end() here; stepping back from it is still valid because the map is not empty when
  // next differs from begin().
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      size += prev->second;
      free_.erase(prev);
    }
  }
  free_.emplace(start, size);
}

// ---- threads and scheduling

Thread *Kernel::find(osThreadId_t id) const {
  if (!id) return nullptr;
  // The handle is compared, not dereferenced, so a stale one is harmless to look up. Ended threads
  // have moved to zombies and are not found.
  for (const auto &t : threads)
    if (t.get() == id) return t.get();
  return nullptr;
}

// Put and get repeat this lookup after each wait, which is how they notice that a queue has gone.
Queue *Kernel::find_queue(osMessageQueueId_t id) const {
  if (!id) return nullptr;
  for (const auto &q : queues)
    if (q.get() == id) return q.get();
  return nullptr;
}

// Trace events name ~0u as the actor when a handler makes the call or no thread has run yet.
std::uint32_t Kernel::actor() const {
  if (in_isr() || !current) return ~0u;
  return current->index;
}

void Kernel::record(TraceEvent::Kind k, std::uint32_t thread, std::uint32_t other,
                    std::uint32_t value, const void *bytes, std::size_t n) {
  if (!tracing) return;
  // A limit of 0 means no limit. Once the limit is reached the oldest events are kept, and new
  // ones are only counted.
  if (trace_limit != 0 && trace.size() >= trace_limit) {
    ++trace_dropped;
    return;
  }
  TraceEvent e{core().now_ns(), k, thread, other, value, {}};
  if (bytes && n) {
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    // The bytes are copied, so the caller may reuse its buffer at once.
    e.bytes.assign(p, p + n);
  }
  trace.push_back(std::move(e));
}

// Builds the record, charges the heap unless the thread is static, and leaves the thread ready. It
// does not request a switch; that is up to the caller. Null means that the heap could not hold the
// stack or the control block, and nothing stays allocated then.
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
  // Numbered only after both allocations succeeded, so a failed creation uses up no index.
  raw->index = next_thread_index++;
  raw->name = name;
  raw->priority = priority;
  raw->func = func;
  raw->argument = arg;
  raw->stack_bytes = stack_bytes;
  raw->is_static = is_static;
  // The lambda keeps raw, which stays valid because the record changes owner from t to threads and
  // later to zombies without moving in memory.
  raw->context = std::make_unique<Context>(name, host_stack_for(stack_bytes), [this, raw] {
    // A fresh thread is entered from the switching exception (PendSV or SVC): return from it.
    core().return_from_exception();
    // A first entry does not pass through the reap at the end of switch_context, so a thread that
    // exited just before is collected here.
    reap();
    raw->func(raw->argument);
    // A thread function that returns ends its thread, as if it had called osThreadExit.
    osThreadExit();
  });
  // This pattern is what check_stack compares and uxTaskGetStackHighWaterMark counts, so it has to
  // be in place before the context first runs.
  std::memset(raw->context->stack_low(), kStackFill, kStackCheckBytes);
  // Names are kept by index apart from the thread records, so a trace can still be labelled after
  // a thread has been freed.
  if (trace_thread_names.size() <= raw->index) trace_thread_names.resize(raw->index + 1);
  trace_thread_names[raw->index] = name;
  threads.push_back(std::move(t));
  make_ready(raw);
  record(TraceEvent::kThreadNew, raw->index, 0, static_cast<std::uint32_t>(priority));
  return raw;
}

// Queues the thread at the back of its priority's list. It must not already be ready, or it would
// be listed twice. The timed list is searched only for a blocked thread with a deadline. timed_out
// and wait_result are left alone, because the waiter reads them when it resumes.
void Kernel::make_ready(Thread *t) {
  if (t->state == ThreadState::kBlocked && t->wake_tick != kNoTimeout)
    timed.erase(std::remove(timed.begin(), timed.end(), t), timed.end());
  t->state = ThreadState::kReady;
  t->wait = Wait::kNone;
  t->wait_queue = nullptr;
  t->wake_tick = kNoTimeout;
  ready[static_cast<std::size_t>(t->priority)].push_back(t);
}

// Searches both lists whatever the state is; a running thread is in neither, and the erases then
// remove nothing.
void Kernel::unready(Thread *t) {
  auto &q = ready[static_cast<std::size_t>(t->priority)];
  q.erase(std::remove(q.begin(), q.end(), t), q.end());
  timed.erase(std::remove(timed.begin(), timed.end(), t), timed.end());
}

// Only pends the exception. Inside a critical section the switch waits until BASEPRI is restored,
// and several requests before that result in a single switch.
void Kernel::request_switch() {
  core().set_pending(exc::kPendSv);
}

// Marks the running thread as blocked, but the caller keeps executing until its critical section
// ends. API callers check the kernel lock first, since switch_context refuses to switch while it
// is held. With kNoTimeout the thread stays off the timed list, and no tick can wake it.
void Kernel::block_current(Wait w, std::uint64_t wake) {
  Thread *t = current;
  t->state = ThreadState::kBlocked;
  t->wait = w;
  t->timed_out = false;
  t->wake_tick = wake;
  if (wake != kNoTimeout) timed.push_back(t);
  request_switch();
}

// Runs after the caller has left its critical section: the pended switch is taken here, and the
// thread comes back once it has been made ready again.
static void wait_until_running(Thread *t) {
  // Looped because an interrupt that has nothing to do with this thread also ends the wait; only
  // switch_context sets kRunning again.
  while (t->state != ThreadState::kRunning)
    core().wait_for_interrupt();
}

// Advances time by one tick, readies the threads whose deadline has come and tells the caller
// whether to request a switch. A wait of 5 begun at tick 10 has wake_tick 15 and ends on the fifth
// call.
bool Kernel::increment_tick() {
  ++tick;
  bool switch_due = false;
  // The index moves on only past entries that stay, because an erase shifts the next entry into
  // slot i.
  for (std::size_t i = 0; i < timed.size();) {
    Thread *t = timed[i];
    if (t->wake_tick <= tick) {
      timed.erase(timed.begin() + static_cast<std::ptrdiff_t>(i));
      t->wake_tick = kNoTimeout;
      // For a delay, reaching the deadline is the normal end; for flags and queues it is a
      // time-out.
      if (t->wait != Wait::kDelay) t->timed_out = true;
      const std::uint32_t tid = t->index;
      // Read before make_ready resets it to kNone.
      const Wait w = t->wait;
      make_ready(t);
      if (w == Wait::kFlags) record(TraceEvent::kFlagsTimeout, tid, 0, 0);
      // Equal priority is enough here, so an expired thread shares the tick's time slice; wake-ups
      // by flags or queues need a strictly higher priority.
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

// Runs as a thread is switched out and takes any changed byte in the filled area at the stack's
// low end as an overflow. The fill is not restored here, so a damaged stack is reported again at
// each later check.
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
  if (locked) {
    // Remembered instead of lost: osKernelUnlock sees this and requests the switch again.
    yield_pending = true;
    return;
  }
  Thread *out = current;
  int best = -1;
  for (int p = kPriorityLevels - 1; p >= 0; --p)
    if (!ready[static_cast<std::size_t>(p)].empty()) {
      best = p;
      break;
    }
  const bool out_runs = out && out->state == ThreadState::kRunning;
  // An equal priority does not keep the running thread in place; that is what gives round robin. A
  // blocked thread gives way to any ready one, however low its priority.
  if (best < 0 || (out_runs && out->priority > best)) return;  // the running thread stays
  Thread *in = ready[static_cast<std::size_t>(best)].front();
  ready[static_cast<std::size_t>(best)].pop_front();
  if (out_runs) {
    out->state = ThreadState::kReady;
    // Goes to the back: with A running and B, C ready at its priority, B runs next and the list
    // becomes C, A.
    ready[static_cast<std::size_t>(out->priority)].push_back(out);
  }
  in->state = ThreadState::kRunning;
  // All bookkeeping must be finished before switch_to, since the lines after it run only when the
  // outgoing thread is resumed.
  current = in;
  ++switches;
  if (out && out->state != ThreadState::kTerminated) check_stack(out);
  record(TraceEvent::kSwitch, out ? out->index : ~0u, in->index, 0);
  switch_to(*in->context);
  // Back on the outgoing thread: it has been switched in again.
  reap();
}

void Kernel::start_first() {
  if (!start_requested) return;  // a stray SVC does nothing
  start_requested = false;
  // The same highest-first search as in switch_context, but there is no outgoing thread to requeue
  // or check, and the trace shows ~0u in its place.
  int best = -1;
  for (int p = kPriorityLevels - 1; p >= 0; --p)
    if (!ready[static_cast<std::size_t>(p)].empty()) {
      best = p;
      break;
    }
  if (best < 0) return;
  Thread *in = ready[static_cast<std::size_t>(best)].front();
  ready[static_cast<std::size_t>(best)].pop_front();
  in->state = ThreadState::kRunning;
  current = in;
  ++switches;
  record(TraceEvent::kSwitch, ~0u, in->index, 0);
  switch_to(*in->context);
  // The start-up context is never resumed.
}

// Frees the thread's heap blocks at once but only parks the record in zombies, because a running
// context cannot destroy its own stack. For another thread this returns; for the current one it
// does not.
void Kernel::terminate(Thread *t) {
  const bool self = t == current;
  unready(t);
  t->state = ThreadState::kTerminated;
  if (t->stack_block) heap.release(*t->stack_block);
  if (t->tcb_block) heap.release(*t->tcb_block);
  // Cleared so that the offsets cannot be released a second time, when they may belong to a new
  // block.
  t->stack_block.reset();
  t->tcb_block.reset();
  record(TraceEvent::kThreadExit, t->index, 0, 0);
  auto it = std::find_if(threads.begin(), threads.end(), [t](auto &p) { return p.get() == t; });
  zombies.push_back(std::move(*it));
  threads.erase(it);
  if (!self) return;
  request_switch();
  // The caller's critical section never gets to restore the mask here, and with it still raised
  // the pended switch could not be taken.
  core().set_basepri(0);
  for (;;)
    core().wait_for_interrupt();  // switched away for good
}

// Frees ended threads. It runs in the idle loop, on a thread's first entry and whenever a thread
// is switched back in, so an ended thread's context is destroyed from another one.
void Kernel::reap() {
  // Only contexts other than the running one can be unwound.
  for (std::size_t i = 0; i < zombies.size();) {
    if (zombies[i]->context.get() == current_context()) {
      ++i;
      continue;
    }
    std::unique_ptr<Thread> z = std::move(zombies[i]);
    // The entry leaves the list before the record is destroyed, so zombies is consistent while the
    // context unwinds.
    zombies.erase(zombies.begin() + static_cast<std::ptrdiff_t>(i));
    z.reset();
  }
}

void on_kernel_start(std::function<void()> hook) {
  kernel().start_hook = std::move(hook);
}

void start_tick_at(std::uint64_t t) {
  Kernel &k = kernel();
  // Ignored once the kernel runs, because deadlines are stored as absolute ticks and would shift.
  // Starting at 4294967295 makes the 32-bit tick count read 0 after one tick.
  if (k.state != osKernelRunning) k.tick = t;
}

// ---- observation

std::size_t heap_free() {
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
std::uint64_t stack_overflow_reports() {
  return g_kernel ? g_kernel->overflow_reports : 0;
}
std::uint32_t thread_count() {
  return g_kernel ? static_cast<std::uint32_t>(g_kernel->threads.size()) : 0;
}
// Leaves out static threads, including the idle and timer threads, which thread_count does
// include.
std::vector<osThreadId_t> thread_ids() {
  std::vector<osThreadId_t> ids;
  if (g_kernel)
    for (const auto &t : g_kernel->threads)
      if (!t->is_static) ids.push_back(t.get());
  return ids;
}
std::byte *thread_stack_low(osThreadId_t id) {
  Thread *t = g_kernel ? g_kernel->find(id) : nullptr;
  return t ? t->context->stack_low() : nullptr;
}
// This is the size of the context's host stack; osThreadGetStackSize reports the declared size.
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

}  // namespace sim::rtos

// ================================================================================================
// The API

using sim::core;
using sim::rtos::Critical;
using sim::rtos::in_isr;
using sim::rtos::kernel;
using sim::rtos::Kernel;
using sim::rtos::kNoTimeout;
using sim::rtos::Queue;
using sim::rtos::Thread;
using sim::rtos::ThreadState;
using sim::rtos::TraceEvent;
using sim::rtos::Wait;

// Weak, so that an application's own definition replaces this empty one at link time.
extern "C" __attribute__((weak)) void vApplicationStackOverflowHook(TaskHandle_t, signed char *) {}

osStatus_t osKernelInitialize(void) {
  Kernel &k = kernel();
  // Opened before the checks, so a refused call is charged like a successful one.
  Critical cs;
  if (in_isr()) return osErrorISR;
  if (k.state != osKernelInactive) return osError;
  k.state = osKernelReady;
  return osOK;
}

osStatus_t osKernelGetInfo(osVersion_t *version, char *id_buf, uint32_t id_size) {
  core().enter(sim::cost::kKernelCall);
  if (version) {
    version->api = 20010003u;
    version->kernel = 100000000u;
  }
  if (id_buf && id_size) {
    const char id[] = "Orvane host kernel";
    std::strncpy(id_buf, id, id_size);
    // strncpy writes no terminator when the text fills the buffer. With id_size 4, three
    // characters remain in front of the zero.
    id_buf[id_size - 1] = '\0';
  }
  return osOK;
}

osKernelState_t osKernelGetState(void) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  // The lock is a flag beside the state, and is reported in its place only while the kernel runs.
  if (k.state == osKernelRunning && k.locked) return osKernelLocked;
  return k.state;
}

osStatus_t osKernelStart(void) {
  Kernel &k = kernel();
  // The hook runs with no critical section open and the state still osKernelReady, so it can
  // create threads that take part in the first scheduling choice.
  if (k.start_hook && k.state == osKernelReady && !in_isr()) {
    // Taken out first, so that the hook runs once even if it calls into the kernel again.
    std::function<void()> hook = std::move(k.start_hook);
    k.start_hook = nullptr;
    hook();
  }
  {
    Critical cs;
    if (in_isr()) return osErrorISR;
    if (k.state != osKernelReady) return osError;
    // The static kernel threads take nothing from the heap.
    k.create_thread(
        [](void *) {
          // Idle never blocks, so the scheduler still finds a thread when all the others wait, and
          // it frees ended threads when nothing else runs.
          for (;;) {
            sim::rtos::kernel().reap();
            core().wait_for_interrupt();
          }
        },
        nullptr, "IDLE", 0, sim::rtos::kIdleStackBytes, true);
    Thread *timer = k.create_thread(
        [](void *) {
          // No timers exist: the service thread waits on its command queue for ever.
          Kernel &kk = kernel();
          // The block is not made inside a critical section, so the mask is simply opened and the
          // loop lets the pended switch happen.
          kk.block_current(Wait::kForever, kNoTimeout);
          core().set_basepri(0);
          for (;;)
            core().wait_for_interrupt();
        },
        nullptr, "Tmr Svc", sim::rtos::kTimerPriority, sim::rtos::kTimerStackBytes, true);
    (void)timer;
    // Switch and tick exceptions at the lowest priority; tick = core clock / 1000.
    core().set_priority(sim::exc::kPendSv, 0xF0);
    core().set_priority(sim::exc::kSysTick, 0xF0);
    auto &st = core().systick();
    // The counter is stopped while its reload value and current value are set up.
    st.write_register(sim::SysTickModel::kCtrl, 0);
    // SysTick takes LOAD + 1 clocks per period, hence the minus one: a 100 MHz core would get
    // 99999.
    st.write_register(sim::SysTickModel::kLoad, core().hz() / sim::rtos::kTickHz - 1);
    st.write_register(sim::SysTickModel::kVal, 0);
    // 7 sets the enable, interrupt and processor-clock bits.
    st.write_register(sim::SysTickModel::kCtrl, 7);
    k.state = osKernelRunning;
    k.start_requested = true;
  }
  // Both masks are opened first, because a masked SVC could not be taken.
  core().set_basepri(0);
  core().set_primask(0);
  core().supervisor_call();  // SVC_Handler starts the first thread; this context never resumes
  return osError;
}

// Returns the previous lock state: 0 if this call took the lock, 1 if it was already held. Nesting
// is not counted, so one unlock releases it however often it was taken.
int32_t osKernelLock(void) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osErrorISR;
  if (k.state != osKernelRunning) return osError;
  if (k.locked) return 1;
  k.locked = true;
  return 0;
}

int32_t osKernelUnlock(void) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osErrorISR;
  if (k.state != osKernelRunning) return osError;
  if (!k.locked) return 0;
  // Released before the catch-up.
  k.locked = false;
  // Ticks that came while locked are caught up now.
  while (k.pended_ticks) {
    // Each held-back tick is replayed on its own: after three of them tick rises by 3, and
    // deadlines expire in tick order just as if the lock had not been held.
    --k.pended_ticks;
    if (k.increment_tick()) k.yield_pending = true;
  }
  // Threads made ready while locked may outrank the caller.
  for (int p = sim::rtos::kPriorityLevels - 1; p > k.current->priority; --p)
    if (!k.ready[static_cast<std::size_t>(p)].empty()) k.yield_pending = true;
  // The flag may come from the replayed ticks, the search above or a switch that switch_context
  // refused during the lock.
  if (k.yield_pending) {
    k.yield_pending = false;
    k.request_switch();
  }
  return 1;
}

// Accepts the 0 or 1 that an earlier lock or unlock returned and reports the state now in force. A
// negative error passed in by mistake yields osErrorParameter.
int32_t osKernelRestoreLock(int32_t lock) {
  if (lock == 1) {
    const int32_t r = osKernelLock();
    return r < 0 ? r : 1;
  }
  if (lock == 0) {
    const int32_t r = osKernelUnlock();
    return r < 0 ? r : 0;
  }
  return osErrorParameter;
}

uint32_t osKernelGetTickCount(void) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  return static_cast<uint32_t>(k.tick);
}

uint32_t osKernelGetTickFreq(void) {
  core().enter(sim::cost::kKernelCall);
  return sim::rtos::kTickHz;
}

uint32_t osKernelGetSysTimerCount(void) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  auto &st = core().systick();
  // SysTick counts down, so load minus value is the time passed in this tick. With load 99, value
  // 30 and tick 2 the result is 2 * 100 + 69 = 269, which wraps at 32 bits.
  const std::uint64_t period = std::uint64_t{st.load()} + 1;
  return static_cast<uint32_t>(k.tick * period + (st.load() - st.value()));
}

uint32_t osKernelGetSysTimerFreq(void) {
  core().enter(sim::cost::kKernelCall);
  return core().hz();
}

osThreadId_t osThreadNew(osThreadFunc_t func, void *argument, const osThreadAttr_t *attr) {
  Kernel &k = kernel();
  Critical cs(sim::cost::kThreadCreate);
  if (in_isr() || !func) return nullptr;
  std::string name;
  int priority = osPriorityNormal;
  std::size_t stack = sim::rtos::kIdleStackBytes;
  bool is_static = false;
  if (attr) {
    if (attr->name) name = attr->name;
    if (attr->priority != osPriorityNone) priority = attr->priority;
    if (attr->stack_size) stack = attr->stack_size;
    const bool cb = attr->cb_mem != nullptr, st = attr->stack_mem != nullptr;
    // Control block and stack memory must be given together or not at all. They are only tested
    // for presence and size: they make the thread static, so it takes nothing from the heap, while
    // its record and stack are still created on the host.
    if (cb != st) return nullptr;
    if (cb) {
      if (attr->cb_size < sim::rtos::kThreadControlBlockBytes || attr->stack_size == 0)
        return nullptr;
      is_static = true;
    }
  }
  // The priority indexes the ready lists, so anything outside their range is refused before a
  // thread is created.
  if (priority < osPriorityIdle || priority >= sim::rtos::kPriorityLevels) return nullptr;
  stack = (stack + 3) / 4 * 4;  // whole words
  Thread *t = k.create_thread(func, argument, name, priority, stack, is_static);
  if (!t) return nullptr;
  // A new thread above the caller runs at once.
  if (k.state == osKernelRunning && k.current && priority > k.current->priority) k.request_switch();
  return t;
}

// The pointer refers to the thread's own record and is valid only until that record is freed.
const char *osThreadGetName(osThreadId_t thread_id) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  Thread *t = k.find(thread_id);
  return t ? t->name.c_str() : nullptr;
}

osThreadId_t osThreadGetId(void) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  return k.current;
}

osThreadState_t osThreadGetState(osThreadId_t thread_id) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  if (in_isr()) return osThreadError;
  Thread *t = k.find(thread_id);
  if (!t) return osThreadError;
  switch (t->state) {
    case ThreadState::kReady:
      return osThreadReady;
    case ThreadState::kRunning:
      return osThreadRunning;
    case ThreadState::kBlocked:
      return osThreadBlocked;
    case ThreadState::kTerminated:
      return osThreadTerminated;
  }
  return osThreadError;
}

osPriority_t osThreadGetPriority(osThreadId_t thread_id) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  if (in_isr()) return osPriorityError;
  Thread *t = k.find(thread_id);
  return t ? static_cast<osPriority_t>(t->priority) : osPriorityError;
}

uint32_t osThreadGetStackSize(osThreadId_t thread_id) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  Thread *t = k.find(thread_id);
  return t ? static_cast<uint32_t>(t->stack_bytes) : 0;
}

osStatus_t osThreadYield(void) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osErrorISR;
  if (k.state != osKernelRunning || !k.current) return osError;
  // Only a ready thread of the same priority can benefit; without one the caller simply goes on.
  // While the kernel is locked, the requested switch is put off until the unlock.
  if (!k.ready[static_cast<std::size_t>(k.current->priority)].empty()) k.request_switch();
  return osOK;
}

osStatus_t osThreadTerminate(osThreadId_t thread_id) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osErrorISR;
  Thread *t = k.find(thread_id);
  if (!t || t->is_static) return osErrorParameter;
  // Another thread can be ended even under the lock, because that needs no switch.
  if (t != k.current) {
    k.terminate(t);
    return osOK;
  }
  if (k.locked) return osErrorResource;  // cannot leave while holding the lock
  k.terminate(t);                        // does not return
  return osError;
}

void osThreadExit(void) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  if (in_isr() || !k.current) return;
  if (k.locked) {  // leaving for good releases the lock, and the ticks it held back count
    k.locked = false;
    while (k.pended_ticks) {
      --k.pended_ticks;
      // The result is not needed, since terminate requests a switch in any case.
      k.increment_tick();
    }
  }
  k.terminate(k.current);
}

uint32_t osThreadGetCount(void) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  if (in_isr()) return 0;
  return static_cast<uint32_t>(k.threads.size());
}

// Also usable from a handler. The setter takes the flags on the waiter's behalf, so a woken waiter
// only has to return wait_result.
uint32_t osThreadFlagsSet(osThreadId_t thread_id, uint32_t flags) {
  Kernel &k = kernel();
  Critical cs;
  Thread *t = k.find(thread_id);
  if (!t || (flags & osFlagsError)) return osFlagsErrorParameter;
  t->flags |= flags;
  // Read before a waiter consumes anything: setting 0x3 for a thread waiting on 0x1 returns 0x3,
  // although only 0x2 remains set afterwards.
  const uint32_t word = t->flags;
  k.record(TraceEvent::kFlagsSet, k.actor(), t->index, flags);
  if (t->state == ThreadState::kBlocked && t->wait == Wait::kFlags &&
      sim::rtos::flags_satisfied(t)) {
    t->wait_result = sim::rtos::take_flags(t);
    k.make_ready(t);
    k.record(TraceEvent::kFlagsWoken, t->index, 0, t->wait_result);
    if (k.current && t->priority > k.current->priority) k.request_switch();
  }
  return word;
}

uint32_t osThreadFlagsClear(uint32_t flags) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osFlagsErrorISR;
  if (!k.current) return osFlagsErrorUnknown;
  if (flags & osFlagsError) return osFlagsErrorParameter;
  // The caller gets the flags as they were before clearing.
  const uint32_t word = k.current->flags;
  k.current->flags &= ~flags;
  return word;
}

uint32_t osThreadFlagsGet(void) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  if (in_isr()) return 0;
  return k.current ? k.current->flags : 0;
}

uint32_t osThreadFlagsWait(uint32_t flags, uint32_t options, uint32_t timeout) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osFlagsErrorISR;
  if (flags & osFlagsError) return osFlagsErrorParameter;
  Thread *t = k.current;
  if (!t) return osFlagsErrorUnknown;
  // Stored before the first test because the flag helpers read them from the thread, both here and
  // later in osThreadFlagsSet.
  t->wait_mask = flags;
  t->wait_options = options;
  k.record(TraceEvent::kFlagsWait, t->index, timeout, flags);
  if (sim::rtos::flags_satisfied(t)) return sim::rtos::take_flags(t);
  if (timeout == 0) return osFlagsErrorResource;
  if (k.locked) return osFlagsErrorUnknown;  // cannot block while holding the lock
  // The deadline is a 64-bit tick, so it does not wrap when the 32-bit count does.
  k.block_current(Wait::kFlags, timeout == osWaitForever ? kNoTimeout : k.tick + timeout);
  // The mask must come down before the wait: PendSV is held off by it, and the thread would never
  // be switched out.
  cs.exit();
  sim::rtos::wait_until_running(t);
  if (!t->timed_out) return t->wait_result;
  // Timed out, but the waiter looks at its flags again when it resumes, as the board's kernel
  // does: flags that came between the time-out tick and now still end the wait. (Nothing can
  // come in between the return above and this look: it makes no platform entry.)
  if (sim::rtos::flags_satisfied(t)) {
    const std::uint32_t word = sim::rtos::take_flags(t);
    k.record(TraceEvent::kFlagsWoken, t->index, 0, word);
    return word;
  }
  return osFlagsErrorTimeout;
}

osStatus_t osDelay(uint32_t ticks) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osErrorISR;
  Thread *t = k.current;
  if (!t) return osError;
  k.record(TraceEvent::kDelay, t->index, 0, ticks);
  // A zero delay returns at once and does not yield to threads of equal priority.
  if (ticks == 0) return osOK;
  if (k.locked) return osError;
  // Counted in tick edges: a delay of 1 ends at the next tick, which may be less than a full
  // period away.
  k.block_current(Wait::kDelay, k.tick + ticks);
  cs.exit();
  sim::rtos::wait_until_running(t);
  return osOK;
}

osStatus_t osDelayUntil(uint32_t ticks) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osErrorISR;
  Thread *t = k.current;
  if (!t) return osError;
  // Unsigned subtraction carries the target across the wrap: at tick 0xFFFFFFFE a target of 5
  // gives a delta of 7.
  const uint32_t delta = ticks - static_cast<uint32_t>(k.tick);
  k.record(TraceEvent::kDelayUntil, t->index, ticks, delta);
  // Only a target 1 to 2^31 - 1 ticks ahead is waited for.
  if (delta == 0 || (delta >> 31) != 0) return osErrorParameter;
  if (k.locked) return osError;
  k.block_current(Wait::kDelay, k.tick + delta);
  cs.exit();
  sim::rtos::wait_until_running(t);
  return osOK;
}

// ---- message queues

namespace {

// Readies the highest-priority thread waiting on this queue in direction w; on a tie, the one
// created first wins. The thread is handed no item or slot: it retries in its own loop and may
// have to wait again if another thread got there first.
void wake_one(Kernel &k, Queue *q, Wait w) {
  Thread *best = nullptr;
  for (const auto &t : k.threads)
    if (t->state == ThreadState::kBlocked && t->wait == w && t->wait_queue == q &&
        (!best || t->priority > best->priority))
      best = t.get();
  if (!best) return;
  k.make_ready(best);
  if (k.current && best->priority > k.current->priority) k.request_switch();
}

}  // namespace

osMessageQueueId_t osMessageQueueNew(uint32_t msg_count, uint32_t msg_size,
                                     const osMessageQueueAttr_t *attr) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr() || msg_count == 0 || msg_size == 0) return nullptr;
  // Multiplied in 64 bits, since 65536 items of 65536 bytes would come out as 0 in 32 bits and
  // pass the test.
  if (std::uint64_t{msg_count} * msg_size > sim::rtos::kHeapBytes) return nullptr;
  const std::size_t bytes = sim::rtos::kQueueControlBlockBytes + std::size_t{msg_count} * msg_size;
  auto block = k.heap.allocate(bytes);
  if (!block) return nullptr;
  auto q = std::make_unique<Queue>();
  q->index = k.next_queue_index++;
  q->capacity = msg_count;
  q->item_size = msg_size;
  q->block = *block;
  // The items live in the simulated heap, behind space charged for the control block; the Queue
  // record itself is a host object. block keeps the offset that deletion must release.
  q->storage = k.heap.at(*block + sim::rtos::kQueueControlBlockBytes);
  q->name = attr && attr->name ? attr->name : "queue " + std::to_string(q->index);
  if (k.trace_queue_names.size() <= q->index) k.trace_queue_names.resize(q->index + 1);
  k.trace_queue_names[q->index] = q->name;
  Queue *raw = q.get();
  k.queues.push_back(std::move(q));
  return raw;
}

const char *osMessageQueueGetName(osMessageQueueId_t mq_id) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  Queue *q = k.find_queue(mq_id);
  return q ? q->name.c_str() : nullptr;
}

osStatus_t osMessageQueuePut(osMessageQueueId_t mq_id, const void *msg_ptr, uint8_t msg_prio,
                             uint32_t timeout) {
  (void)msg_prio;  // one FIFO: priorities are not used
  Kernel &k = kernel();
  std::uint64_t deadline = kNoTimeout;
  // Each pass opens a new critical section and examines the queue afresh, because being woken does
  // not guarantee a free slot.
  for (bool first = true;; first = false) {
    Critical cs;
    Queue *q = k.find_queue(mq_id);  // looked up again after a wait: it may have been deleted
    if (!q || !msg_ptr) return osErrorParameter;
    // A handler cannot block, so it must pass a timeout of 0.
    if (in_isr() && timeout != 0) return osErrorParameter;
    // Fixed on the first pass only. With timeout 10 at tick 100, a thread woken at 104 that loses
    // the slot waits on until 110, not 114.
    if (first && timeout != osWaitForever) deadline = k.tick + timeout;
    if (q->used < q->capacity) {
      // Ring position behind the last item: with capacity 4, head 3 and used 2, the next slot is
      // 1.
      const std::uint32_t slot = (q->head + q->used) % q->capacity;
      std::memcpy(q->storage + std::size_t{slot} * q->item_size, msg_ptr, q->item_size);
      ++q->used;
      ++k.qstats.puts;
      k.record(TraceEvent::kPut, k.actor(), q->index, q->used, msg_ptr, q->item_size);
      // The observer runs inside the critical section, after the item is stored and before a
      // reader is woken.
      if (k.put_observer) k.put_observer(mq_id, msg_ptr, q->item_size);
      wake_one(k, q, Wait::kQueueGet);
      return osOK;
    }
    if (timeout == 0 || k.tick >= deadline) {
      ++k.qstats.put_full;
      k.record(TraceEvent::kPutFull, k.actor(), q->index, q->used, msg_ptr, q->item_size);
      return timeout == 0 ? osErrorResource : osErrorTimeout;
    }
    if (k.locked) return osErrorResource;
    Thread *t = k.current;
    k.block_current(Wait::kQueuePut, deadline);
    // Set while the section is still held, because wake_one finds waiters by this pointer. t was
    // saved beforehand, as current changes with the switch.
    t->wait_queue = q;
    cs.exit();
    sim::rtos::wait_until_running(t);
  }
}

// The mirror of put: the same loop, fixed deadline and fresh lookup, but it waits for an item, and
// after taking one it wakes a thread waiting for space.
osStatus_t osMessageQueueGet(osMessageQueueId_t mq_id, void *msg_ptr, uint8_t *msg_prio,
                             uint32_t timeout) {
  Kernel &k = kernel();
  std::uint64_t deadline = kNoTimeout;
  for (bool first = true;; first = false) {
    Critical cs;
    Queue *q = k.find_queue(mq_id);
    if (!q || !msg_ptr) return osErrorParameter;
    if (in_isr() && timeout != 0) return osErrorParameter;
    if (first && timeout != osWaitForever) deadline = k.tick + timeout;
    if (q->used > 0) {
      const std::byte *src = q->storage + std::size_t{q->head} * q->item_size;
      std::memcpy(msg_ptr, src, q->item_size);
      // The oldest item leaves first, and the head wraps: from 3 in a queue of 4 it returns to 0.
      q->head = (q->head + 1) % q->capacity;
      --q->used;
      // Put ignores priorities, so there is only 0 to report.
      if (msg_prio) *msg_prio = 0;
      ++k.qstats.gets;
      k.record(TraceEvent::kGet, k.actor(), q->index, q->used, msg_ptr, q->item_size);
      wake_one(k, q, Wait::kQueuePut);
      return osOK;
    }
    if (timeout == 0 || k.tick >= deadline) {
      ++k.qstats.get_empty;
      k.record(TraceEvent::kGetEmpty, k.actor(), q->index, 0);
      return timeout == 0 ? osErrorResource : osErrorTimeout;
    }
    if (k.locked) return osErrorResource;
    Thread *t = k.current;
    k.block_current(Wait::kQueueGet, deadline);
    t->wait_queue = q;
    cs.exit();
    sim::rtos::wait_until_running(t);
  }
}

uint32_t osMessageQueueGetCapacity(osMessageQueueId_t mq_id) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  Queue *q = k.find_queue(mq_id);
  return q ? q->capacity : 0;
}
uint32_t osMessageQueueGetMsgSize(osMessageQueueId_t mq_id) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  Queue *q = k.find_queue(mq_id);
  return q ? q->item_size : 0;
}
uint32_t osMessageQueueGetCount(osMessageQueueId_t mq_id) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  Queue *q = k.find_queue(mq_id);
  return q ? q->used : 0;
}
uint32_t osMessageQueueGetSpace(osMessageQueueId_t mq_id) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  Queue *q = k.find_queue(mq_id);
  return q ? q->capacity - q->used : 0;
}
osStatus_t osMessageQueueReset(osMessageQueueId_t mq_id) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osErrorISR;
  Queue *q = k.find_queue(mq_id);
  if (!q) return osErrorParameter;
  // Resetting the ring indices is enough to drop the items; their bytes stay in storage until
  // overwritten.
  q->head = 0;
  q->used = 0;
  wake_one(k, q, Wait::kQueuePut);
  return osOK;
}
osStatus_t osMessageQueueDelete(osMessageQueueId_t mq_id) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osErrorISR;
  Queue *q = k.find_queue(mq_id);
  if (!q) return osErrorParameter;
  for (const auto &t : k.threads)
    if (t->state == ThreadState::kBlocked && t->wait_queue == q) return osErrorResource;
  // Must precede the erase, which destroys the record that q points to.
  k.heap.release(q->block);
  auto it = std::find_if(k.queues.begin(), k.queues.end(), [q](auto &p) { return p.get() == q; });
  k.queues.erase(it);
  return osOK;
}

// ---- native calls and exception handlers

TickType_t xTaskGetTickCount(void) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  return static_cast<TickType_t>(k.tick);
}
TickType_t xTaskGetTickCountFromISR(void) {
  return xTaskGetTickCount();
}

BaseType_t xTaskGetSchedulerState(void) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  if (k.state != osKernelRunning) return taskSCHEDULER_NOT_STARTED;
  return k.locked ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  return k.current;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  // A null handle means the calling thread.
  Thread *t = xTask ? k.find(xTask) : k.current;
  if (!t || !t->context->stack_low()) return 0;
  // Untouched fill at the bottom of the host stack, scaled back to board words.
  const std::byte *p = t->context->stack_low();
  std::size_t n = 0;
  // Only the first kStackCheckBytes were filled, so the count stops there, and the result is an
  // upper-bounded figure rather than the whole unused stack.
  while (n < sim::rtos::kStackCheckBytes && p[n] == std::byte{sim::rtos::kStackFill})
    ++n;
  return static_cast<UBaseType_t>(n / sim::rtos::kHostStackScale / 4);
}

void xPortSysTickHandler(void) {
  Kernel &k = kernel();
  Critical cs(sim::cost::kKernelTick);
  if (k.state != osKernelRunning) return;
  if (k.locked) {
    // Time stands still while locked; osKernelUnlock or osThreadExit replays these ticks.
    ++k.pended_ticks;
    return;
  }
  if (k.increment_tick()) k.request_switch();
}

void SVC_Handler(void) {
  kernel().start_first();
}

void PendSV_Handler(void) {
  // Charged before the choice is made, so a thread readied by an interrupt during this time can
  // still be picked.
  core().enter(sim::cost::kContextSwitch);
  kernel().switch_context();
}
