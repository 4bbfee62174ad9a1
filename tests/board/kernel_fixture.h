// A small board for kernel and core tests: a vector table whose reset handler runs the test's
// `main`, a SysTick handler shaped like the firmware's, a test interrupt, and helpers to drive
// them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cmsis_os2.h"
#include "sim/mcu/board.h"
#include "sim/mcu/core.h"
#include "sim_rtos.h"
#include "stm32f407xx.h"
#include "task.h"

namespace fixture {

inline constexpr int kTestIrq = EXTI0_IRQn;   // a peripheral interrupt the tests raise
inline constexpr int kTestIrq2 = EXTI1_IRQn;  // a second one, for nesting
inline constexpr std::uint64_t kMs = 1'000'000;

struct Hooks {
  std::function<void()> main;
  std::function<void()> systick;
  std::function<void()> irq;
  std::function<void()> irq2;
};
inline Hooks &hooks() {
  static Hooks h;
  return h;
}

inline void reset_handler() {
  if (hooks().main) hooks().main();
  for (;;)
    __WFI();
}
inline void systick_handler() {
  if (hooks().systick) hooks().systick();
  if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}
inline void irq_handler() {
  if (hooks().irq) hooks().irq();
}
inline void irq2_handler() {
  if (hooks().irq2) hooks().irq2();
}
inline void default_handler() {
  for (;;) {
  }
}
inline void fault_handler() {
  for (;;) {
  }
}

inline std::array<sim::IsrHandler, sim::exc::kVectorCount> make_vectors() {
  std::array<sim::IsrHandler, sim::exc::kVectorCount> v{};
  v.fill(&default_handler);
  v[0] = nullptr;
  v[sim::exc::kReset] = &reset_handler;
  for (int n = sim::exc::kNmi; n <= sim::exc::kUsageFault; ++n)
    v[static_cast<std::size_t>(n)] = &fault_handler;
  v[sim::exc::kSvCall] = &SVC_Handler;
  v[sim::exc::kPendSv] = &PendSV_Handler;
  v[sim::exc::kSysTick] = &systick_handler;
  v[sim::exc::kFirstIrq + kTestIrq] = &irq_handler;
  v[sim::exc::kFirstIrq + kTestIrq2] = &irq2_handler;
  return v;
}

// A powered-on board running `main` from its reset handler.
class TestBoard {
 public:
  explicit TestBoard(std::function<void()> main, sim::BoardOptions options = default_options())
      : board_(options), vectors_(make_vectors()) {
    hooks() = Hooks{};
    hooks().main = std::move(main);
    board_.power_on(vectors_.data());
  }
  ~TestBoard() { hooks() = Hooks{}; }
  static sim::BoardOptions default_options() {
    sim::BoardOptions o;
    o.default_handler = &default_handler;
    return o;
  }
  sim::Board &board() { return board_; }
  sim::Core &core() { return board_.core(); }
  sim::Ending run_ms(std::uint64_t ms) { return board_.run_for(ms * kMs); }

  // Pends the test interrupt every `period` cycles, starting one period from now.
  void pend_every(sim::Cycles period, int irqn = kTestIrq) {
    core().schedule_in(period, [this, period, irqn] {
      core().set_pending(sim::exc::kFirstIrq + irqn);
      pend_every(period, irqn);
    });
  }

 private:
  sim::Board board_;
  std::array<sim::IsrHandler, sim::exc::kVectorCount> vectors_;
};

// Starts the kernel from `main` with the given threads created first.
struct ThreadSpec {
  std::string name;
  osPriority_t priority = osPriorityNormal;
  std::uint32_t stack = 1024;
  std::function<void()> body;
};
inline std::vector<ThreadSpec> &specs() {
  static std::vector<ThreadSpec> s;
  return s;
}
inline void run_spec(void *arg) {
  specs()[reinterpret_cast<std::uintptr_t>(arg)].body();
}
inline osThreadId_t spawn(std::size_t i) {
  const ThreadSpec &s = specs()[i];
  osThreadAttr_t a{};
  a.name = s.name.c_str();
  a.stack_size = s.stack;
  a.priority = s.priority;
  return osThreadNew(&run_spec, reinterpret_cast<void *>(static_cast<std::uintptr_t>(i)), &a);
}
inline std::function<void()> kernel_main(std::vector<ThreadSpec> threads,
                                         std::function<void()> before_start = {}) {
  specs() = std::move(threads);
  return [before_start] {
    osKernelInitialize();
    for (std::size_t i = 0; i < specs().size(); ++i)
      spawn(i);
    if (before_start) before_start();
    osKernelStart();
  };
}

}  // namespace fixture
