#include "sim/run/firmware_boot.h"
#include "sim/run/firmware_probe.h"

#include <fmt/core.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "main.h"
#include "sim/machine/firmware_machine.h"
#include "sim/mcu/board.h"
#include "sim/mcu/mcu.h"
#include "sim/run/report.h"
#include "sim/run/terms.h"
#include "sim_rtos.h"
#include "stm32f4xx_it.h"
#include "task/user_task.h"

namespace sim::run {

namespace {

struct NamedPin {
  const char *name;
  Pin pin;
};

const NamedPin kPins[] = {
    {"accelerometer CS (PA4)", PA(4)},   {"gyroscope CS (PB0)", PB(0)},
    {"magnetometer reset (PG6)", PG(6)}, {"bit-banged SDA (PF0)", PF(0)},
    {"bit-banged SCL (PF1)", PF(1)},
};

}  // namespace

// The script: each stage of the boot ends at the first platform entry after its mark and adds
// its lines; a stage that never comes ends the timeline there with the run's verdict.
BootReport run_firmware_boot(const BootOptions &options) {
  BootReport r;
  MachineConfig config = machine::firmware_machine();
  config.imu.present = options.imu;
  record_pwm_outputs(config);
  Machine m(config);
  Board &board = m.board();
  Mcu &mcu = m.mcu();
  m.power_on();
  auto line = [&](const std::string &text) {
    r.lines.push_back(timeline_line(board.core().now_ns(), text));
  };
  line("power on: core at 16 MHz from the internal oscillator, Reset_Handler");

  auto stage = [&](std::function<bool()> done, std::uint64_t max_ns) {
    return m.run_until(std::move(done), max_ns) == Ending::kConditionMet;
  };

  bool ok = stage([] { return SystemCoreClock == 168'000'000u; }, options.duration_ns);
  if (ok) {
    const ClockTree &c = mcu.rcc().clocks();
    line(fmt::format("clock tree set: SYSCLK {} MHz, HCLK {} MHz, PCLK1 {} MHz, PCLK2 {} MHz",
                     c.sysclk / 1'000'000, c.hclk / 1'000'000, c.pclk1 / 1'000'000,
                     c.pclk2 / 1'000'000));
    ok = stage(machine::firmware_setup_done, options.duration_ns);
  }
  if (ok) {
    line("peripherals configured: GPIO, DMA, I2C3, TIM1, TIM4, TIM5, TIM10, SPI1, USART6, USART3");
    for (const NamedPin &p : kPins)
      line(fmt::format("  {:<26} {}", p.name, mcu.level(p.pin) ? "high" : "low"));
    if (!options.trace_path.empty()) sim::rtos::trace_enable(true);
    ok = stage([] { return sim::rtos::switch_count() > 0; }, options.duration_ns);
  }
  if (ok) {
    line(fmt::format("kernel started: {} threads, heap {} bytes free", sim::rtos::thread_count(),
                     sim::rtos::heap_free()));
    ok = stage([] { return task_runtime.msgq.quad.cmd != nullptr; }, options.duration_ns);
  }
  if (ok) {
    // The start-up thread has created everything and is about to end.
    const auto &t = task_runtime.thread;
    const std::pair<const char *, osThreadId_t> threads[] = {{"atti_esti", t.atti_esti},
                                                             {"blink", t.blink},
                                                             {"height_cal", t.height_cal},
                                                             {"quad_ctrl", t.quad_ctrl},
                                                             {"cmd", t.cmd}};
    for (const auto &[name, id] : threads)
      line(fmt::format("  thread {:<11} {}", name,
                       id ? fmt::format("created, {} bytes of stack", osThreadGetStackSize(id))
                          : std::string("(not built yet)")));
    for (const auto &[name, id] : firmware_queues())
      line(fmt::format("  queue  {:<28} {}", name,
                       id ? fmt::format("{} x {} bytes", osMessageQueueGetCapacity(id),
                                        osMessageQueueGetMsgSize(id))
                          : std::string("not created")));
    board.run_for(1'000'000);
    line(fmt::format("start-up and default threads ended: {} threads, heap {} bytes free",
                     sim::rtos::thread_count(), sim::rtos::heap_free()));
  }

  const Ending so_far = board.ending();
  if (so_far == Ending::kRunning || so_far == Ending::kConditionMet ||
      so_far == Ending::kRanToEnd) {
    const std::uint64_t left = options.duration_ns > board.core().now_ns()
                                   ? options.duration_ns - board.core().now_ns()
                                   : 0;
    board.run_for(left);
  }
  r.ending = board.ending();
  r.detail = board.ending_detail();
  r.virtual_ns = board.core().now_ns();
  report_end_of_run(m, r.lines);
  name_firmware_queues_in_trace();
  if (!options.trace_path.empty()) {
    try {
      OutputFile trace(options.trace_path);
      if (!sim::rtos::write_trace(trace.write_path()))
        throw std::runtime_error("cannot write " + options.trace_path);
      trace.commit();
    } catch (const std::exception &ex) {
      r.errors.push_back(ex.what());
    }
  }
  if (!options.vcd_path.empty()) {
    try {
      OutputFile vcd(options.vcd_path);
      mcu.write_vcd(vcd.write_path());
      vcd.commit();
    } catch (const std::exception &ex) {
      r.errors.push_back(ex.what());
    }
  }
  return r;
}

}  // namespace sim::run
