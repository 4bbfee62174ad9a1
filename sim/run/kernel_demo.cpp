// The kernel demonstration run by orvane-sim and the kernel benchmarks.
#include "sim/run/kernel_demo.h"

#include <array>
#include <cstring>

#include "cmsis_os2.h"
#include "sim/mcu/board.h"
#include "sim_rtos.h"
#include "stm32f407xx.h"
#include "task.h"

namespace sim::run {

namespace {

// The demonstration's "firmware": plain functions and file-scope state, as firmware code has.
struct Vec3 {
  float x, y, z;
};

// The threads, the sensor interrupt and run_kernel_demo all share this record. The handles stay
// null until task_init fills them, and loops is indexed attitude, height, control, indicator.
struct DemoState {
  osThreadId_t attitude = nullptr, height = nullptr, control = nullptr, indicator = nullptr;
  osMessageQueueId_t q_accl_height = nullptr, q_accl_control = nullptr, q_alt = nullptr;
  std::uint64_t sensor_interrupts = 0;
  std::uint64_t loops[4] = {};
  // Each thread's own working data (power-on values; the demonstration runs once per board).
  Vec3 att_accl{0.0f, 0.0f, 1.0f};
  Vec3 height_accl{};
  float height_alt = 0.0f;
  Vec3 ctrl_accl{};
  float ctrl_alt = 0.0f;
};
DemoState g;

constexpr std::uint32_t kDataReady = 0x1;
// 168,000,000 / 400 gives 420,000 cycles, which is 2.5 ms at full clock speed.
constexpr Cycles kSensorPeriodCycles = 168'000'000 / 400;  // 400 Hz at 168 MHz

// Runs body forever at a fixed rate and never returns. The period is a whole number of ticks: a
// 1000 Hz tick and a rate of 500 give 2.
void periodic(std::uint32_t rate_hz, std::uint32_t start_delay, std::uint64_t &loops,
              void (*body)()) {
  const std::uint32_t period = static_cast<std::uint32_t>(osKernelGetTickFreq() / rate_hz);
  osDelay(start_delay);
  // Deadlines are absolute ticks, so the time body takes does not stretch the period: a start at
  // tick 500 with period 2 aims for 502, 504, 506.
  std::uint32_t next = osKernelGetTickCount() + period;
  for (;;) {
    body();
    ++loops;
    osDelayUntil(next);
    next += period;
  }
}

void attitude_body() {
  // Paced by the sensor's data-ready interrupt, at most ten ticks of waiting.
  osThreadFlagsWait(kDataReady, osFlagsWaitAll, 10);
  g.att_accl.x += 0.001f;
  // A timeout of 0 means a full queue drops the sample instead of blocking this thread.
  osMessageQueuePut(g.q_accl_height, &g.att_accl, 0, 0);
  osMessageQueuePut(g.q_accl_control, &g.att_accl, 0, 0);
}
// When the queue is empty, height_accl keeps the last sample and is integrated again. The step of
// 0.002 s matches the 500 Hz loop, so z = 1 adds 1.0 in 500 loops.
void height_body() {
  osMessageQueueGet(g.q_accl_height, &g.height_accl, nullptr, 0);
  g.height_alt += g.height_accl.z * 0.002f;
  osMessageQueuePut(g.q_alt, &g.height_alt, 0, 0);
}
// This loop asks for data more often than the other threads produce it, so an empty queue is
// normal and the previous values stay in place.
void control_body() {
  osMessageQueueGet(g.q_accl_control, &g.ctrl_accl, nullptr, 0);
  osMessageQueueGet(g.q_alt, &g.ctrl_alt, nullptr, 0);
}
void indicator_body() {}

void task_attitude(void *) {
  periodic(1000, 0, g.loops[0], attitude_body);
}
void task_height(void *) {
  periodic(500, 500, g.loops[1], height_body);
}
void task_control(void *) {
  periodic(1000, 3000, g.loops[2], control_body);
}
void task_indicator(void *) {
  periodic(100, 0, g.loops[3], indicator_body);
}

void task_init(void *) {
  // With the scheduler locked, no worker can run before the queues it uses have been created.
  osKernelLock();
  const osThreadAttr_t a_att{"atti_esti", 0, nullptr, 0, nullptr, 1024, osPriorityNormal, 0, 0};
  const osThreadAttr_t a_blink{"blink", 0, nullptr, 0, nullptr, 1024, osPriorityNormal, 0, 0};
  const osThreadAttr_t a_height{"height_cal", 0, nullptr, 0, nullptr, 1024, osPriorityNormal, 0, 0};
  const osThreadAttr_t a_ctrl{"quad_ctrl", 0, nullptr, 0, nullptr, 2048, osPriorityNormal, 0, 0};
  g.attitude = osThreadNew(task_attitude, nullptr, &a_att);
  g.indicator = osThreadNew(task_indicator, nullptr, &a_blink);
  g.height = osThreadNew(task_height, nullptr, &a_height);
  g.control = osThreadNew(task_control, nullptr, &a_ctrl);
  g.q_accl_height = osMessageQueueNew(5, sizeof(Vec3), nullptr);
  g.q_accl_control = osMessageQueueNew(3, sizeof(Vec3), nullptr);
  g.q_alt = osMessageQueueNew(3, sizeof(float), nullptr);
  osKernelUnlock();
  // A FreeRTOS thread function must not return, so this one ends itself once its work is done.
  osThreadTerminate(osThreadGetId());
}

// Thread flags do not count: two pulses before the attitude thread wakes release it once, while
// sensor_interrupts grows by two.
void sensor_irq() {
  ++g.sensor_interrupts;
  osThreadFlagsSet(g.attitude, kDataReady);
}

// The tick may fire before the scheduler exists, when the kernel is not ready to process it.
void systick_irq() {
  if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

void default_irq() {
  for (;;) {
  }
}

void demo_main() {
  core().set_hz(168'000'000);  // the clock tree, as the real start-up sets it
  // Grouping 3 makes all four priority bits preemption bits, as FreeRTOS expects on this
  // processor.
  NVIC_SetPriorityGrouping(3);
  // The handler calls the kernel, so its priority must stay in the range FreeRTOS allows for such
  // calls.
  NVIC_SetPriority(EXTI4_IRQn, 5);
  NVIC_EnableIRQ(EXTI4_IRQn);
  osKernelInitialize();
  const osThreadAttr_t a_init{"Task_Init", 0, nullptr, 0, nullptr, 1024, osPriorityRealtime, 0, 0};
  osThreadNew(task_init, nullptr, &a_init);
  osKernelStart();
  for (;;) {
  }
}

void reset_handler() {
  demo_main();
}

std::array<IsrHandler, exc::kVectorCount> demo_vectors() {
  std::array<IsrHandler, exc::kVectorCount> v{};
  // Filling comes first, so an interrupt without a handler of its own ends in the default_irq
  // loop.
  v.fill(&default_irq);
  v[0] = nullptr;
  v[exc::kReset] = &reset_handler;
  v[exc::kSvCall] = &SVC_Handler;
  v[exc::kPendSv] = &PendSV_Handler;
  v[exc::kSysTick] = &systick_irq;
  v[exc::kFirstIrq + EXTI4_IRQn] = &sensor_irq;
  return v;
}

// The sensor: a data-ready pulse every 2.5 ms.
void schedule_sensor(Core &c) {
  // An event fires once, so each pulse schedules the next. The core is captured by reference and
  // must outlive the pending event.
  c.schedule_in(kSensorPeriodCycles, [&c] {
    c.set_pending(exc::kFirstIrq + EXTI4_IRQn);
    schedule_sensor(c);
  });
}

}  // namespace

DemoResult run_kernel_demo(const DemoOptions &options) {
  // File-scope state survives from one call to the next, so each run starts by resetting it.
  g = DemoState{};
  static const std::array<IsrHandler, exc::kVectorCount> vectors = demo_vectors();
  BoardOptions bo;
  bo.default_handler = &default_irq;
  DemoResult r;
  {
    // The board lives in this inner scope, and the kernel's figures are copied out before it is
    // torn down.
    Board board(bo);
    rtos::trace_enable(!options.trace_path.empty());
    board.power_on(vectors.data());
    // The sensor starts producing once the clock runs at speed (first pulse 2.5 ms in).
    schedule_sensor(board.core());
    r.ending = board.run_for(options.duration_ns);
    r.detail = board.ending_detail();
    r.virtual_ns = board.core().now_ns();
    r.ticks = rtos::tick_count64();
    r.switches = rtos::switch_count();
    const rtos::QueueStats qs = rtos::queue_stats();
    r.puts = qs.puts;
    r.put_full = qs.put_full;
    r.gets = qs.gets;
    r.get_empty = qs.get_empty;
    r.heap_free = rtos::heap_free();
    r.heap_min_free = rtos::heap_min_free();
    r.entries = board.core().entries();
    r.sensor_interrupts = g.sensor_interrupts;
    r.loops_attitude = g.loops[0];
    r.loops_height = g.loops[1];
    r.loops_control = g.loops[2];
    r.loops_indicator = g.loops[3];
    if (!options.trace_path.empty() && !rtos::write_trace(options.trace_path)) {
      r.detail = "could not write the trace to " + options.trace_path;
    }
  }
  return r;
}

}  // namespace sim::run
