// The host kernel's simulator-side interface: configuration figures, observation for tests and the
// harness (heap, switches, threads) and the kernel trace. Firmware never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cmsis_os2.h"

namespace sim {
class Diagnostics;
}

namespace sim::rtos {

inline constexpr std::uint32_t kTickHz = 1000;
inline constexpr std::size_t kHeapBytes = 25000;
inline constexpr std::size_t kHeapAlignment = 8;
inline constexpr std::size_t kHeapBlockHeader = 8;  // size and link word of each heap block
inline constexpr std::size_t kThreadControlBlockBytes = 96;
inline constexpr std::size_t kQueueControlBlockBytes = 80;
inline constexpr std::size_t kIdleStackBytes = 512;
inline constexpr std::size_t kTimerStackBytes = 1024;
inline constexpr int kTimerPriority = 2;
inline constexpr std::uint32_t kTimerQueueLength = 10;
inline constexpr std::uint32_t kCriticalBasepri = 0x50;  // masks priorities 5..15
// A thread's host stack is this multiple of its declared size, and the overflow check looks at
// the same multiple of the 16 bytes the check covers on the board, at the bottom of the host stack.
inline constexpr std::size_t kHostStackScale = 64;
inline constexpr std::size_t kStackCheckBytes = 16 * kHostStackScale;
inline constexpr std::uint8_t kStackFill = 0xA5;

// ---- set-up for tests: the tick count the kernel starts from (default 0), so that the 32-bit
// wrap of the tick (49.7 days at 1 kHz) can be reached in a short run. Call before osKernelStart.
void start_tick_at(std::uint64_t tick);

// ---- set-up for tests: a function that osKernelStart runs once, in the context that called it,
// before the scheduler starts (after the firmware created its own threads). A test adds its own
// thread to the real firmware's start-up this way instead of copying the start-up sequence.
void on_kernel_start(std::function<void()> hook);

// ---- observation (valid while a board exists; zeros otherwise)
std::size_t heap_free();
std::size_t heap_min_free();
std::uint64_t switch_count();
std::uint64_t tick_count64();  // ticks since start, not wrapping
std::uint64_t stack_overflow_reports();
// The kernel's misuse reports (a thread function that returned): the MCU's diagnostics when the
// board has an MCU, else the kernel's own list.
Diagnostics &diagnostics();
std::uint32_t thread_count();            // live threads, idle and timer service included
std::vector<osThreadId_t> thread_ids();  // live threads the firmware or a test created
// The host stack region of a thread, for tests that disturb it on purpose.
std::byte *thread_stack_low(osThreadId_t id);
std::size_t thread_stack_bytes(osThreadId_t id);
// Queue traffic totals: items put, items dropped on a full queue, items got, gets from empty.
struct QueueStats {
  std::uint64_t puts = 0, put_full = 0, gets = 0, get_empty = 0;
};
QueueStats queue_stats();
// Sees a copy of every item put on a queue, as it is put (null: none). The observer runs on the
// host beside the put, charges nothing to the simulated core and must not call the kernel: the
// run is the same with it as without it.
void observe_queue_puts(
    std::function<void(osMessageQueueId_t, const void *item, std::uint32_t size)> observer);
// Sees where every get is to write its item, before the queue is looked at (so a get from an empty
// queue is seen too): the caller's destination, which tells the harness where a thread keeps the
// records it fills from its queues. Same rules as the put observer: host only, no kernel calls.
void observe_queue_gets(
    std::function<void(osMessageQueueId_t, const void *destination, std::uint32_t size)> observer);

// ---- trace: thread switches, queue puts/gets with their bytes, flag sets and waits, delays,
// with virtual timestamps. Recording adds no cost to the simulated core.
void trace_enable(bool on);
bool trace_enabled();
std::size_t trace_event_count();
// Chrome / Perfetto trace-event JSON (open in ui.perfetto.dev or chrome://tracing).
std::string trace_json();
bool write_trace(const std::string &path);
// Bounds the trace held in memory: past `max_events` (0: no bound) events are counted, not kept,
// and the written trace ends with an event saying how many were left out.
void trace_set_limit(std::size_t max_events);
// Names a queue in the written trace (the harness gives the firmware's own names this way); what
// the firmware sees of the queue, osMessageQueueGetName included, stays as it was created.
void trace_name_queue(osMessageQueueId_t id, const std::string &name);
std::uint64_t trace_dropped();

}  // namespace sim::rtos
