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

// The boot as it is told: each stage runs the machine until its mark (or to the end of the run)
// and adds its lines, stamped with the virtual time they were seen at.
struct Timeline {
  Machine &m;
  std::uint64_t max_ns;
  std::vector<std::string> &lines;

  void line(const std::string &text) {
    lines.push_back(timeline_line(m.board().core().now_ns(), text));
  }
  // Whether the mark came.
  bool stage(std::function<bool()> done) {
    return m.run_until(std::move(done), max_ns) == Ending::kConditionMet;
  }
};

void clock_tree_line(Timeline &tl, const ClockTree &c) {
  tl.line(fmt::format("clock tree set: SYSCLK {} MHz, HCLK {} MHz, PCLK1 {} MHz, PCLK2 {} MHz",
                      c.sysclk / 1'000'000, c.hclk / 1'000'000, c.pclk1 / 1'000'000,
                      c.pclk2 / 1'000'000));
}

void peripheral_lines(Timeline &tl, Mcu &mcu) {
  tl.line("peripherals configured: GPIO, DMA, I2C3, TIM1, TIM4, TIM5, TIM10, SPI1, USART6, USART3");
  for (const NamedPin &p : kPins)
    tl.line(fmt::format("  {:<26} {}", p.name, mcu.level(p.pin) ? "high" : "low"));
}

// The start-up thread has created everything and is about to end.
void thread_and_queue_lines(Timeline &tl) {
  const auto &t = task_runtime.thread;
  const std::pair<const char *, osThreadId_t> threads[] = {{"atti_esti", t.atti_esti},
                                                           {"blink", t.blink},
                                                           {"height_cal", t.height_cal},
                                                           {"quad_ctrl", t.quad_ctrl},
                                                           {"cmd", t.cmd}};
  for (const auto &[name, id] : threads)
    tl.line(fmt::format("  thread {:<11} {}", name,
                        id ? fmt::format("created, {} bytes of stack", osThreadGetStackSize(id))
                           : std::string("(not built yet)")));
  for (const auto &[name, id] : firmware_queues())
    tl.line(fmt::format("  queue  {:<28} {}", name,
                        id ? fmt::format("{} x {} bytes", osMessageQueueGetCapacity(id),
                                         osMessageQueueGetMsgSize(id))
                           : std::string("not created")));
}

// The script: each stage of the boot ends at the first platform entry after its mark; a stage
// that never comes ends the timeline there.
void boot_stages(Timeline &tl, const BootOptions &options) {
  Mcu &mcu = tl.m.mcu();
  tl.line("power on: core at 16 MHz from the internal oscillator, Reset_Handler");
  if (!tl.stage([] { return SystemCoreClock == 168'000'000u; })) return;
  clock_tree_line(tl, mcu.rcc().clocks());
  if (!tl.stage(machine::firmware_setup_done)) return;
  peripheral_lines(tl, mcu);
  if (!options.trace_path.empty()) sim::rtos::trace_enable(true);
  if (!tl.stage([] { return sim::rtos::switch_count() > 0; })) return;
  tl.line(fmt::format("kernel started: {} threads, heap {} bytes free", sim::rtos::thread_count(),
                      sim::rtos::heap_free()));
  if (!tl.stage([] { return task_runtime.msgq.quad.cmd != nullptr; })) return;
  thread_and_queue_lines(tl);
  tl.m.board().run_for(1'000'000);
  tl.line(fmt::format("start-up and default threads ended: {} threads, heap {} bytes free",
                      sim::rtos::thread_count(), sim::rtos::heap_free()));
}

// The rest of the run's time, unless it has ended with a verdict of its own.
void run_to_end(Board &board, std::uint64_t duration_ns) {
  const Ending so_far = board.ending();
  if (so_far != Ending::kRunning && so_far != Ending::kConditionMet && so_far != Ending::kRanToEnd)
    return;
  const std::uint64_t now = board.core().now_ns();
  board.run_for(duration_ns > now ? duration_ns - now : 0);
}

// Writes one output through its temporary; what fails is one of the report's errors.
void write_output(const std::string &path, const std::function<void(const std::string &)> &write,
                  std::vector<std::string> &errors) {
  if (path.empty()) return;
  try {
    OutputFile file(path);
    write(file.write_path());
    file.commit();
  } catch (const std::exception &ex) {
    errors.push_back(ex.what());
  }
}

}  // namespace

BootReport run_firmware_boot(const BootOptions &options) {
  BootReport r;
  MachineConfig config = machine::firmware_machine();
  config.imu.present = options.imu;
  record_pwm_outputs(config);
  Machine m(config);
  m.power_on();
  Timeline tl{m, options.duration_ns, r.lines};
  boot_stages(tl, options);
  Board &board = m.board();
  run_to_end(board, options.duration_ns);
  r.ending = board.ending();
  r.detail = board.ending_detail();
  r.virtual_ns = board.core().now_ns();
  report_end_of_run(m, r.lines);
  name_firmware_queues_in_trace();
  write_output(
      options.trace_path,
      [&options](const std::string &to) {
        if (!sim::rtos::write_trace(to))
          throw std::runtime_error("cannot write " + options.trace_path);
      },
      r.errors);
  write_output(
      options.vcd_path, [&m](const std::string &to) { m.mcu().write_vcd(to); }, r.errors);
  return r;
}

}  // namespace sim::run
