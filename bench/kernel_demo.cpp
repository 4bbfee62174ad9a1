// The kernel demonstration run by bench_kernel_demo, the kernel benchmarks and the trace test.
#include "bench/kernel_demo.h"

#include <array>
#include <cstring>

#include "cmsis_os2.h"
#include "sim/mcu/board.h"
#include "sim_rtos.h"
#include "stm32f407xx.h"
#include "task.h"

namespace sim::bench {

namespace {

// The demonstration's "firmware": plain functions over one record of state, as firmware code has.
struct Vec3 {
  float x, y, z;
};

// Everything the demonstration keeps, one record per board: it is one of the board's parts, so a
// run starts from these power-on values and the record goes with the board. The threads are
// handed it as their argument; the interrupt handler, which takes none, finds it on the board.
struct DemoState : BoardPart {
  osThreadId_t attitude = nullptr, height = nullptr, control = nullptr, indicator = nullptr;
  osMessageQueueId_t q_accl_height = nullptr, q_accl_control = nullptr, q_alt = nullptr;
  std::uint64_t sensor_interrupts = 0;
  std::uint64_t loops[4] = {};
  // Each thread's own working data.
  Vec3 att_accl{0.0f, 0.0f, 1.0f};
  Vec3 height_accl{};
  float height_alt = 0.0f;
  Vec3 ctrl_accl{};
  float ctrl_alt = 0.0f;
};

DemoState &state_of(void *argument) {
  return *static_cast<DemoState *>(argument);
}
DemoState &board_state() {
  return *board().part<DemoState>();
}

constexpr std::uint32_t kDataReady = 0x1;
constexpr Cycles kSensorPeriodCycles = 168'000'000 / 400;  // 400 Hz at 168 MHz

void periodic(std::uint32_t rate_hz, std::uint32_t start_delay, std::uint64_t &loops, DemoState &s,
              void (*body)(DemoState &)) {
  const std::uint32_t period = static_cast<std::uint32_t>(osKernelGetTickFreq() / rate_hz);
  osDelay(start_delay);
  std::uint32_t next = osKernelGetTickCount() + period;
  for (;;) {
    body(s);
    ++loops;
    osDelayUntil(next);
    next += period;
  }
}

void attitude_body(DemoState &s) {
  // Paced by the sensor's data-ready interrupt, at most ten ticks of waiting.
  osThreadFlagsWait(kDataReady, osFlagsWaitAll, 10);
  s.att_accl.x += 0.001f;
  osMessageQueuePut(s.q_accl_height, &s.att_accl, 0, 0);
  osMessageQueuePut(s.q_accl_control, &s.att_accl, 0, 0);
}
void height_body(DemoState &s) {
  osMessageQueueGet(s.q_accl_height, &s.height_accl, nullptr, 0);
  s.height_alt += s.height_accl.z * 0.002f;
  osMessageQueuePut(s.q_alt, &s.height_alt, 0, 0);
}
void control_body(DemoState &s) {
  osMessageQueueGet(s.q_accl_control, &s.ctrl_accl, nullptr, 0);
  osMessageQueueGet(s.q_alt, &s.ctrl_alt, nullptr, 0);
}
void indicator_body(DemoState &) {}

void task_attitude(void *argument) {
  DemoState &s = state_of(argument);
  periodic(1000, 0, s.loops[0], s, attitude_body);
}
void task_height(void *argument) {
  DemoState &s = state_of(argument);
  periodic(500, 500, s.loops[1], s, height_body);
}
void task_control(void *argument) {
  DemoState &s = state_of(argument);
  periodic(1000, 3000, s.loops[2], s, control_body);
}
void task_indicator(void *argument) {
  DemoState &s = state_of(argument);
  periodic(100, 0, s.loops[3], s, indicator_body);
}

void task_init(void *argument) {
  DemoState &s = state_of(argument);
  osKernelLock();
  const osThreadAttr_t a_att{"atti_esti", 0, nullptr, 0, nullptr, 1024, osPriorityNormal, 0, 0};
  const osThreadAttr_t a_blink{"blink", 0, nullptr, 0, nullptr, 1024, osPriorityNormal, 0, 0};
  const osThreadAttr_t a_height{"height_cal", 0, nullptr, 0, nullptr, 1024, osPriorityNormal, 0, 0};
  const osThreadAttr_t a_ctrl{"quad_ctrl", 0, nullptr, 0, nullptr, 2048, osPriorityNormal, 0, 0};
  s.attitude = osThreadNew(task_attitude, &s, &a_att);
  s.indicator = osThreadNew(task_indicator, &s, &a_blink);
  s.height = osThreadNew(task_height, &s, &a_height);
  s.control = osThreadNew(task_control, &s, &a_ctrl);
  s.q_accl_height = osMessageQueueNew(5, sizeof(Vec3), nullptr);
  s.q_accl_control = osMessageQueueNew(3, sizeof(Vec3), nullptr);
  s.q_alt = osMessageQueueNew(3, sizeof(float), nullptr);
  osKernelUnlock();
  osThreadTerminate(osThreadGetId());
}

void sensor_irq() {
  DemoState &s = board_state();
  ++s.sensor_interrupts;
  osThreadFlagsSet(s.attitude, kDataReady);
}

void systick_irq() {
  if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

void default_irq() {
  for (;;) {
  }
}

void demo_main() {
  core().set_hz(168'000'000);  // the clock tree, as the real start-up sets it
  NVIC_SetPriorityGrouping(3);
  NVIC_SetPriority(EXTI4_IRQn, 5);
  NVIC_EnableIRQ(EXTI4_IRQn);
  osKernelInitialize();
  const osThreadAttr_t a_init{"Task_Init", 0, nullptr, 0, nullptr, 1024, osPriorityRealtime, 0, 0};
  osThreadNew(task_init, &board_state(), &a_init);
  osKernelStart();
  for (;;) {
  }
}

void reset_handler() {
  demo_main();
}

std::array<IsrHandler, exc::kVectorCount> demo_vectors() {
  std::array<IsrHandler, exc::kVectorCount> v{};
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
  c.schedule_in(kSensorPeriodCycles, [&c] {
    c.set_pending(exc::kFirstIrq + EXTI4_IRQn);
    schedule_sensor(c);
  });
}

}  // namespace

DemoResult run_kernel_demo(const DemoOptions &options) {
  static const std::array<IsrHandler, exc::kVectorCount> vectors = demo_vectors();
  BoardOptions bo;
  bo.default_handler = &default_irq;
  DemoResult r;
  {
    Board board(bo);
    const DemoState &state = board.emplace_part<DemoState>();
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
    r.sensor_interrupts = state.sensor_interrupts;
    r.loops_attitude = state.loops[0];
    r.loops_height = state.loops[1];
    r.loops_control = state.loops[2];
    r.loops_indicator = state.loops[3];
    if (!options.trace_path.empty() && !rtos::write_trace(options.trace_path)) {
      r.detail = "could not write the trace to " + options.trace_path;
    }
  }
  return r;
}

}  // namespace sim::bench
