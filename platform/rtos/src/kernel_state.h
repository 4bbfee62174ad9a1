// Inside of the host kernel: threads, ready lists, the tick, the heap, queues and the trace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmsis_os2.h"
#include "sim/mcu/board.h"
#include "sim/mcu/core.h"
#include "sim/mcu/diagnostics.h"
#include "sim_rtos.h"
#include "task.h"

namespace sim::rtos {

inline constexpr int kPriorityLevels = 56;  // 0 (idle) .. 55 (osPriorityRealtime7)
inline constexpr std::uint64_t kNoTimeout = ~std::uint64_t{0};

// First-fit heap over a real byte array, coalescing neighbours on free. Block sizes include an
// 8-byte header and are multiples of 8, as the board's allocator keeps them.
class Heap {
 public:
  Heap();
  std::optional<std::size_t> allocate(std::size_t bytes);  // payload offset
  void release(std::size_t payload);
  std::byte *at(std::size_t payload) { return mem_.data() + payload; }
  std::size_t free_bytes() const { return free_bytes_; }
  std::size_t min_free() const { return min_free_; }

 private:
  alignas(8) std::array<std::byte, kHeapBytes> mem_{};
  std::map<std::size_t, std::size_t> free_;  // block offset -> block size, by address
  std::map<std::size_t, std::size_t> used_;  // block offset -> block size
  std::size_t free_bytes_ = kHeapBytes;
  std::size_t min_free_ = kHeapBytes;
};

enum class ThreadState { kReady, kRunning, kBlocked, kTerminated };
enum class Wait { kNone, kDelay, kFlags, kQueuePut, kQueueGet, kForever };

struct Queue;

}  // namespace sim::rtos

// The thread control block; TaskHandle_t and osThreadId_t point at it.
struct tskTaskControlBlock {
  std::uint32_t index = 0;  // creation order, the trace's thread id
  std::string name;
  int priority = 0;
  osThreadFunc_t func = nullptr;
  void *argument = nullptr;
  sim::rtos::ThreadState state = sim::rtos::ThreadState::kReady;
  sim::rtos::Wait wait = sim::rtos::Wait::kNone;
  std::uint64_t wake_tick = sim::rtos::kNoTimeout;
  bool timed_out = false;
  sim::rtos::Queue *wait_queue = nullptr;
  std::uint32_t flags = 0;
  std::uint32_t wait_mask = 0;
  std::uint32_t wait_options = 0;
  std::uint32_t wait_result = 0;
  std::size_t stack_bytes = 0;  // declared
  std::optional<std::size_t> stack_block, tcb_block;
  bool is_static = false;
  std::unique_ptr<sim::Context> context;
};

namespace sim::rtos {

using Thread = tskTaskControlBlock;

struct Queue {
  std::uint32_t index = 0;
  std::uint32_t capacity = 0;
  std::uint32_t item_size = 0;
  std::size_t block = 0;
  std::byte *storage = nullptr;
  std::uint32_t head = 0;
  std::uint32_t used = 0;
  std::string name;
};

struct TraceEvent {
  enum Kind : std::uint8_t {
    kSwitch,
    kPut,
    kPutFull,
    kGet,
    kGetEmpty,
    kFlagsSet,
    kFlagsWait,
    kFlagsWoken,
    kFlagsTimeout,
    kDelay,
    kDelayUntil,
    kThreadNew,
    kThreadExit,
  };
  std::uint64_t ns;
  Kind kind;
  std::uint32_t thread;  // acting thread (switch: outgoing), ~0 for an interrupt
  std::uint32_t other;   // switch: incoming thread; queue index; flag target
  std::uint32_t value;   // flags, ticks, result
  std::vector<std::uint8_t> bytes;
};

class Kernel final : public BoardPart {
 public:
  Kernel();
  ~Kernel() override;

  osKernelState_t state = osKernelInactive;
  bool locked = false;
  std::uint64_t tick = 0;
  std::uint64_t pended_ticks = 0;
  bool yield_pending = false;
  bool start_requested = false;
  std::function<void()> start_hook;  // a test's addition to the start-up, run by osKernelStart

  std::vector<std::unique_ptr<Thread>> threads;  // live ones
  std::vector<std::unique_ptr<Thread>> zombies;  // terminated, context not yet unwound
  std::array<std::deque<Thread *>, kPriorityLevels> ready;
  // Bit p set while ready[p] holds a thread, so a switch finds the highest ready priority at
  // once instead of looking at every level. Kept by the scheduler's ready-list changes.
  std::uint64_t ready_levels = 0;
  static_assert(kPriorityLevels <= 64, "ready_levels has one bit a level");
  int highest_ready() const { return ready_levels ? 63 - __builtin_clzll(ready_levels) : -1; }
  void ready_push(Thread *t);
  Thread *ready_pop(int priority);
  std::vector<Thread *> timed;  // blocked with a wake tick
  Thread *current = nullptr;
  std::uint32_t next_thread_index = 0;

  Heap heap;
  std::vector<std::unique_ptr<Queue>> queues;
  std::uint32_t next_queue_index = 0;

  std::uint64_t switches = 0;
  std::uint64_t overflow_reports = 0;
  // Where the kernel reports misuse: the MCU's diagnostics when the board has an MCU (so run
  // summaries and fatal settings see it), else the kernel's own list.
  Diagnostics &diagnostics();
  Diagnostics own_diagnostics;
  QueueStats qstats;

  bool tracing = false;
  std::vector<TraceEvent> trace;
  std::size_t trace_limit = 0;      // 0: no limit; else events past it are counted, not kept
  std::uint64_t trace_dropped = 0;  // events not kept because of the limit
  std::function<void(osMessageQueueId_t, const void *, std::uint32_t)> put_observer;
  std::function<void(osMessageQueueId_t, const void *, std::uint32_t)> get_observer;
  std::vector<std::string> trace_thread_names;  // by index
  std::vector<std::string> trace_queue_names;

  Thread *find(osThreadId_t id) const;
  Queue *find_queue(osMessageQueueId_t id) const;
  Thread *create_thread(osThreadFunc_t func, void *arg, const std::string &name, int priority,
                        std::size_t stack_bytes, bool is_static);
  void make_ready(Thread *t);
  void unready(Thread *t);
  void block_current(Wait w, std::uint64_t wake);
  bool increment_tick();  // true when a switch is due
  void request_switch();
  void switch_context();  // PendSV
  void start_first();     // SVC
  void terminate(Thread *t);
  void reap();
  void check_stack(Thread *t);
  void record(TraceEvent::Kind k, std::uint32_t thread, std::uint32_t other, std::uint32_t value,
              const void *bytes = nullptr, std::size_t n = 0);
  std::uint32_t actor() const;  // trace id of the caller: current thread, or ~0 in an interrupt
};

// The board's kernel, created on first use. Inline: every kernel service call starts here.
extern Kernel *g_kernel;
Kernel &make_kernel();
inline Kernel &kernel() {
  if (g_kernel == nullptr) [[unlikely]]
    return make_kernel();
  return *g_kernel;
}
inline Kernel *kernel_if_exists() {
  return g_kernel;
}

}  // namespace sim::rtos
