// The kernel's API: the CMSIS-RTOS2 calls the firmware uses, the few native calls, and the
// switching and tick exception handlers, on top of the scheduler.
#include <algorithm>
#include <cstring>

#include "kernel_internal.h"
#include "sim/mcu/systick.h"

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

// Weak, so a definition of the same name in the firmware takes its place at link time without a
// duplicate-symbol error.
extern "C" __attribute__((weak)) void vApplicationStackOverflowHook(TaskHandle_t, signed char *) {}

// Moves the kernel from inactive to ready, the one state osKernelStart accepts. A second call
// finds another state and gets osError.
osStatus_t osKernelInitialize(void) {
  Kernel &k = kernel();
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
    // strncpy leaves no terminator when the text fills the buffer, so the last byte is set by
    // hand: with id_size 8 the caller gets "Orvane " and a null. The test for a nonzero id_size
    // keeps this index from wrapping.
    id_buf[id_size - 1] = '\0';
  }
  return osOK;
}

osKernelState_t osKernelGetState(void) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  // Locked is not a stored state: k.state stays osKernelRunning and the separate flag changes what
  // is reported.
  if (k.state == osKernelRunning && k.locked) return osKernelLocked;
  return k.state;
}

osStatus_t osKernelStart(void) {
  Kernel &k = kernel();
  // The hook runs before the critical section below is entered, so its kernel calls start with
  // interrupts as the caller left them. The state and handler tests repeat the checks made below,
  // so a call that is about to fail does not use the hook up.
  if (k.start_hook && k.state == osKernelReady && !in_isr()) {
    // Taken out first, so that the hook runs once even if it calls into the kernel again.
    std::function<void()> hook = std::move(k.start_hook);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly;
    // otherwise the test above could pass again.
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
          // There is no Critical object here to leave after blocking, so the next line clears
          // BASEPRI by hand to let a pended switch in.
          kk.block_current(Wait::kForever, kNoTimeout);
          core().set_basepri(0);
          for (;;)
            core().wait_for_interrupt();
        },
        nullptr, "Tmr Svc", sim::rtos::kTimerPriority, sim::rtos::kTimerStackBytes, true);
    (void)timer;
    // Switch and tick exceptions at the lowest priority; tick = core clock / 1000.
    core().set_priority(sim::exc::kPendSv, 0xF0);
    // 0xF0 is numerically above the 0x50 that Critical puts in BASEPRI, so neither a tick nor a
    // pended switch can cut into kernel state while it is being changed. Both wait for the section
    // to end.
    core().set_priority(sim::exc::kSysTick, 0xF0);
    auto &st = core().systick();
    // The counter is stopped while its reload and current value are set, and started again by the
    // last of these writes.
    st.write_register(sim::SysTickModel::kCtrl, 0);
    // The counter runs from the load value down to 0 inclusive, hence the minus one: a 72 MHz
    // core, for example, gets 71999 for a period of 72000 cycles.
    st.write_register(sim::SysTickModel::kLoad, core().hz() / sim::rtos::kTickHz - 1);
    st.write_register(sim::SysTickModel::kVal, 0);
    // The three low bits enable the counter, its interrupt and the core clock as its source.
    st.write_register(sim::SysTickModel::kCtrl, 7);
    // The state changes inside the critical section that started the counter, because
    // xPortSysTickHandler ignores ticks in any other state.
    k.state = osKernelRunning;
    k.start_requested = true;
  }
  // Both masks must be open before the supervisor call: on a Cortex-M, an SVC that is masked
  // cannot be taken and escalates to a fault.
  core().set_basepri(0);
  core().set_primask(0);
  core().supervisor_call();  // SVC_Handler starts the first thread; this context never resumes
  return osError;
}

// Returns the lock state from before the call: 0 if it was open, 1 if already locked, or a
// negative error. The lock is one flag and does not nest, so a single osKernelUnlock undoes any
// number of locks.
int32_t osKernelLock(void) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osErrorISR;
  if (k.state != osKernelRunning) return osError;
  if (k.locked) return 1;
  k.locked = true;
  return 0;
}

// Returns the previous lock state too, so 1 means this call released the lock and 0 that there was
// nothing to release. The whole catch-up runs in one critical section, so no new tick can mix with
// the replayed ones.
int32_t osKernelUnlock(void) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osErrorISR;
  if (k.state != osKernelRunning) return osError;
  if (!k.locked) return 0;
  k.locked = false;
  // Ticks that came while locked are caught up now.
  while (k.pended_ticks) {
    --k.pended_ticks;
    // The need for a switch is remembered and not acted on at once, so replaying five held ticks,
    // say, leads to one request after the loop.
    if (k.increment_tick()) k.yield_pending = true;
  }
  // Threads made ready while locked may outrank the caller.
  for (int p = sim::rtos::kPriorityLevels - 1; p > k.current->priority; --p)
    if (!k.ready[static_cast<std::size_t>(p)].empty()) k.yield_pending = true;
  // The flag is cleared before the request, so the same need is not served twice. The switch
  // itself can come in when the critical section ends.
  if (k.yield_pending) {
    k.yield_pending = false;
    k.request_switch();
  }
  return 1;
}

// Takes the value an earlier osKernelLock or osKernelUnlock returned, and returns the new lock
// state where those return the old one. A negative error passed in by mistake matches neither case
// and gives osErrorParameter.
int32_t osKernelRestoreLock(int32_t lock) {
  if (lock == 1) {
    const int32_t r = osKernelLock();
    // osKernelLock may answer 0 or 1 here; both mean the kernel is now locked, so both become 1.
    return r < 0 ? r : 1;
  }
  if (lock == 0) {
    const int32_t r = osKernelUnlock();
    return r < 0 ? r : 0;
  }
  return osErrorParameter;
}

// osKernelGetTickCount, osKernelGetTickFreq and xTaskGetTickCount are inline (sim_rtos_tick.h);
// these are their full paths.
namespace sim::rtos::detail {
// The inline header keeps its own copy of the frequency, and this ties it to the rate
// osKernelStart programs.
static_assert(kTickFreqHz == kTickHz);
// The count is read after the entry, so a tick that comes in during the entry is included in the
// result.
std::uint32_t tick_count_entry() {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  return static_cast<uint32_t>(k.tick);
}
// There is no enter call here because the inline gate has already charged this one; another would
// count the cost twice.
std::uint32_t tick_count_after_entry() {
  // Making the kernel takes no virtual time, so making it after the entry instead of before is
  // the same.
  return static_cast<uint32_t>(kernel().tick);
}
void tick_freq_entry() {
  core().enter(sim::cost::kKernelCall);
}
}  // namespace sim::rtos::detail

uint32_t osKernelGetSysTimerCount(void) {
  Kernel &k = kernel();
  core().enter(sim::cost::kKernelCall);
  auto &st = core().systick();
  // SysTick counts down, so load minus value is the number of cycles into the current tick. With a
  // load of 71999, tick 2 and value 71000, the result is 2 * 72000 + 999 = 144999. The sum is made
  // in 64 bits and then cut to 32, so it wraps cleanly.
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
    // Control block and stack must both come from the caller or both from the kernel; a mix is
    // refused.
    if (cb != st) return nullptr;
    if (cb) {
      // The stack size is tested in the attributes and not in the local variable, which already
      // holds a default. The caller's buffers are not passed on: create_thread gets just the
      // is_static flag.
      if (attr->cb_size < sim::rtos::kThreadControlBlockBytes || attr->stack_size == 0)
        return nullptr;
      is_static = true;
    }
  }
  // Priority 0 is kept for the IDLE thread made in osKernelStart, so threads created here always
  // rank above it.
  if (priority < osPriorityIdle || priority >= sim::rtos::kPriorityLevels) return nullptr;
  // Rounds up, so 510 becomes 512 and 512 stays as it is.
  stack = (stack + 3) / 4 * 4;  // whole words
  Thread *t = k.create_thread(func, argument, name, priority, stack, is_static);
  if (!t) return nullptr;
  // A new thread above the caller runs at once.
  if (k.state == osKernelRunning && k.current && priority > k.current->priority) k.request_switch();
  return t;
}

// The pointer leads into the thread's own string, so it must not be used after the thread is gone.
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
  // Looks at the caller's own priority level alone. If no equal is ready, no switch is requested
  // and the call still succeeds.
  if (!k.ready[static_cast<std::size_t>(k.current->priority)].empty()) k.request_switch();
  return osOK;
}

osStatus_t osThreadTerminate(osThreadId_t thread_id) {
  Kernel &k = kernel();
  Critical cs;
  if (in_isr()) return osErrorISR;
  Thread *t = k.find(thread_id);
  // Threads marked static, IDLE and the timer service among them, cannot be ended through this
  // call.
  if (!t || t->is_static) return osErrorParameter;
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
      // The result is ignored because the caller leaves the core just below, which brings a switch
      // in any case.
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

uint32_t osThreadFlagsSet(osThreadId_t thread_id, uint32_t flags) {
  Kernel &k = kernel();
  Critical cs;
  Thread *t = k.find(thread_id);
  // The top bit marks error codes in returned flag words, so it cannot be used as a flag.
  if (!t || (flags & osFlagsError)) return osFlagsErrorParameter;
  t->flags |= flags;
  // Copied before a waiter takes its flags, so the caller sees the bits it set. Setting 0x1 on an
  // empty word with a thread waiting for 0x1 returns 0x1, though the thread's word may be 0 again
  // by then.
  const uint32_t word = t->flags;
  k.record(TraceEvent::kFlagsSet, k.actor(), t->index, flags);
  if (t->state == ThreadState::kBlocked && t->wait == Wait::kFlags &&
      sim::rtos::flags_satisfied(t)) {
    // The flags are taken here for the waiter, in the same critical section that wakes it, so
    // nothing can clear them before it runs. It finds them in wait_result when osThreadFlagsWait
    // resumes.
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
  // The word from before the clear is returned: clearing 0x2 in 0x7 returns 0x7 and leaves 0x5.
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
  // Mask and options are stored in the thread because osThreadFlagsSet tests them from another
  // context while this one is blocked.
  t->wait_mask = flags;
  t->wait_options = options;
  k.record(TraceEvent::kFlagsWait, t->index, timeout, flags);
  if (sim::rtos::flags_satisfied(t)) return sim::rtos::take_flags(t);
  if (timeout == 0) return osFlagsErrorResource;
  if (k.locked) return osFlagsErrorUnknown;  // cannot block while holding the lock
  // The deadline is an absolute 64-bit tick, so it is not affected by the 32-bit wrap of the
  // public count.
  k.block_current(Wait::kFlags, timeout == osWaitForever ? kNoTimeout : k.tick + timeout);
  // The section is left by hand before waiting: while BASEPRI is raised, the pended switch cannot
  // be taken. The destructor then finds the exit already done.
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
  // osWaitForever has no special meaning here: it is a delay of 4294967295 ticks.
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
  // Unsigned subtraction gives the right distance across the wrap: at tick 0xFFFFFFF0, a target of
  // 0x10 is 32 ticks ahead. A target already passed, such as 90 at tick 100, gives a value with
  // the top bit set and is refused below.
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

// Wakes the highest-priority thread blocked on this queue for the given reason; among equals the
// one earliest in k.threads wins. No item or slot is handed over: the woken thread looks at the
// queue again in its own loop and may have to wait once more.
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
  // The product is made in 64 bits, since 65536 items of 65536 bytes would wrap to 0 in 32 bits
  // and pass the test.
  if (std::uint64_t{msg_count} * msg_size > sim::rtos::kHeapBytes) return nullptr;
  // Control block and item storage share one heap block, so a single release in
  // osMessageQueueDelete returns both.
  const std::size_t bytes = sim::rtos::kQueueControlBlockBytes + std::size_t{msg_count} * msg_size;
  auto block = k.heap.allocate(bytes);
  if (!block) return nullptr;
  auto q = std::make_unique<Queue>();
  q->index = k.next_queue_index++;
  q->capacity = msg_count;
  q->item_size = msg_size;
  q->block = *block;
  q->storage = k.heap.at(*block + sim::rtos::kQueueControlBlockBytes);
  q->name = attr && attr->name ? attr->name : "queue " + std::to_string(q->index);
  if (k.trace_queue_names.size() <= q->index) k.trace_queue_names.resize(q->index + 1);
  // The trace keeps its own copy of the name by index, and deleting the queue does not remove it.
  k.trace_queue_names[q->index] = q->name;
  // The raw pointer is taken first because q is null once it has been moved into the list.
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
  // One pass per attempt. Being woken does not promise a free slot, as another thread may have
  // filled it first, so each pass enters a new critical section and starts from the lookup.
  for (bool first = true;; first = false) {
    Critical cs;
    Queue *q = k.find_queue(mq_id);  // looked up again after a wait: it may have been deleted
    if (!q || !msg_ptr) return osErrorParameter;
    if (in_isr() && timeout != 0) return osErrorParameter;
    // The deadline is fixed on the first pass, so retries do not extend it. With a timeout of 10
    // at tick 100 it is 110; a thread woken at 104 that finds the queue full again waits at most 6
    // more.
    if (first && timeout != osWaitForever) deadline = k.tick + timeout;
    if (q->used < q->capacity) {
      // The free slot follows the used ones around the ring: with capacity 4, head 3 and 2 items
      // used, it is (3 + 2) % 4 = 1.
      const std::uint32_t slot = (q->head + q->used) % q->capacity;
      std::memcpy(q->storage + std::size_t{slot} * q->item_size, msg_ptr, q->item_size);
      ++q->used;
      ++k.qstats.puts;
      k.record(TraceEvent::kPut, k.actor(), q->index, q->used, msg_ptr, q->item_size);
      if (k.put_observer) k.put_observer(mq_id, msg_ptr, q->item_size);
      wake_one(k, q, Wait::kQueueGet);
      return osOK;
    }
    if (timeout == 0 || k.tick >= deadline) {
      ++k.qstats.put_full;
      k.record(TraceEvent::kPutFull, k.actor(), q->index, q->used, msg_ptr, q->item_size);
      // A caller that would not wait gets osErrorResource; one that waited until its deadline gets
      // osErrorTimeout.
      return timeout == 0 ? osErrorResource : osErrorTimeout;
    }
    if (k.locked) return osErrorResource;
    Thread *t = k.current;
    k.block_current(Wait::kQueuePut, deadline);
    // Still inside the critical section, so no handler allowed to call the kernel can see the
    // thread blocked without its queue. wake_one matches on this field.
    t->wait_queue = q;
    cs.exit();
    sim::rtos::wait_until_running(t);
  }
}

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
    // Told on the first pass alone, so a get that waits and retries is reported once.
    if (first && k.get_observer) k.get_observer(mq_id, msg_ptr, q->item_size);
    if (q->used > 0) {
      const std::byte *src = q->storage + std::size_t{q->head} * q->item_size;
      std::memcpy(msg_ptr, src, q->item_size);
      q->head = (q->head + 1) % q->capacity;
      --q->used;
      // The put discards the priority it is given, so 0 is reported for every item.
      if (msg_prio) *msg_prio = 0;
      ++k.qstats.gets;
      k.record(TraceEvent::kGet, k.actor(), q->index, q->used, msg_ptr, q->item_size);
      // The slot just freed may let a blocked put go on; that thread copies its own item when it
      // runs.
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
// A result of 0 can mean an empty queue or an unknown handle.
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
  // Emptying resets the indexes alone; the old bytes stay in storage until later puts overwrite
  // them.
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
  // Deletion is refused while a thread is blocked on the queue, since its wait_queue pointer would
  // be left dangling.
  for (const auto &t : k.threads)
    if (t->state == ThreadState::kBlocked && t->wait_queue == q) return osErrorResource;
  // Must come before the erase, which destroys the Queue that q points to and its block value with
  // it.
  k.heap.release(q->block);
  auto it = std::find_if(k.queues.begin(), k.queues.end(), [q](auto &p) { return p.get() == q; });
  k.queues.erase(it);
  return osOK;
}

// ---- native calls and exception handlers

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
  // Counts upward from the lowest address, the end the stack reaches last. The scan stops at 1024
  // bytes, so the result is at most 1024 / 64 / 4 = 4 words however much stack is unused; 512
  // untouched bytes give 2.
  std::size_t n = 0;
  while (n < sim::rtos::kStackCheckBytes && p[n] == std::byte{sim::rtos::kStackFill})
    ++n;
  return static_cast<UBaseType_t>(n / sim::rtos::kHostStackScale / 4);
}

void xPortSysTickHandler(void) {
  Kernel &k = kernel();
  Critical cs(sim::cost::kKernelTick);
  if (k.state != osKernelRunning) return;
  if (k.locked) {
    // While the kernel is locked the tick count stands still; osKernelUnlock or osThreadExit
    // replays these ticks later.
    ++k.pended_ticks;
    return;
  }
  if (k.increment_tick()) k.request_switch();
}

void SVC_Handler(void) {
  kernel().start_first();
}

// Runs at the lowest priority, set in osKernelStart, so a switch requested in another handler
// waits until that handler has finished.
void PendSV_Handler(void) {
  core().enter(sim::cost::kContextSwitch);
  kernel().switch_context();
}
