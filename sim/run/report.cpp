/*
 * Turns a machine's state at the end of a run into text lines for its timeline. One table links
 * each PWM output to its timer channel and pin, and serves both the choice of waveforms to record
 * and the final state lines. record_pwm_outputs changes a configuration, so it belongs before the
 * machine is built; the report functions read the machine afterwards. report_end_of_run puts the
 * board's state between the ending and the diagnostics.
 */
#include "sim/run/report.h"

#include <fmt/core.h>

#include <algorithm>

#include "sim_rtos.h"

namespace sim::run {

const std::vector<PwmOutput> kBoardPwmOutputs = {
    {"motor 1", &Mcu::tim1, 1, "PE9"},    {"motor 2", &Mcu::tim1, 2, "PE11"},
    {"motor 3", &Mcu::tim1, 3, "PE13"},   {"motor 4", &Mcu::tim1, 4, "PE14"},
    {"heater", &Mcu::tim10, 1, "PF6"},    {"LED blue", &Mcu::tim5, 1, "PH10"},
    {"LED green", &Mcu::tim5, 2, "PH11"}, {"LED red", &Mcu::tim5, 3, "PH12"},
    {"buzzer", &Mcu::tim4, 3, "PD14"},
};

void record_pwm_outputs(MachineConfig &config) {
  // "PE9_motor_1": the pin and its role, one word as a waveform viewer wants a signal's name.
  for (const PwmOutput &o : kBoardPwmOutputs) {
    std::string name = std::string(o.pin) + "_" + o.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    config.record.push_back({pin_from_name(o.pin), name});
  }
}

std::string timeline_line(std::uint64_t ns, const std::string &text) {
  return fmt::format("{:>10.3f} ms  {}", static_cast<double>(ns) / 1e6, text);
}

void report_board_state(Machine &m, std::vector<std::string> &lines) {
  const std::uint64_t now = m.core().now_ns();
  auto line = [&](const std::string &text) { lines.push_back(timeline_line(now, text)); };
  line(fmt::format("heap {} bytes free (minimum ever {})", sim::rtos::heap_free(),
                   sim::rtos::heap_min_free()));
  for (const PwmOutput &o : kBoardPwmOutputs) {
    // The period is divided by only when the channel is enabled and counting. A period of
    // 2,500,000 ns with 1,000,000 ns high reads as 400.0 Hz, high 1000.0 us of 2500.0 us.
    const TimChannelView v = (m.mcu().*o.tim)().channel(o.channel);
    line(v.output_enabled && v.counting
             ? fmt::format("  PWM {:<10} {:<5} {:.1f} Hz, high {:.1f} us of {:.1f} us", o.name,
                           o.pin, 1e9 / static_cast<double>(v.period_ns),
                           static_cast<double>(v.high_ns) / 1e3,
                           static_cast<double>(v.period_ns) / 1e3)
             : fmt::format("  PWM {:<10} {:<5} idle", o.name, o.pin));
  }
  // Chips append plain text to a list of their own, so that the time stamp and the indent are
  // added here in one place. A chip without a describe function is left out.
  std::vector<std::string> chip_lines;
  for (const ChipEntry &c : m.chips())
    if (c.describe) c.describe(m, chip_lines);
  for (const std::string &l : chip_lines)
    line("  " + l);
}

void report_end_of_run(Machine &m, std::vector<std::string> &lines) {
  const std::uint64_t now = m.core().now_ns();
  auto line = [&](const std::string &text) { lines.push_back(timeline_line(now, text)); };
  const Ending ending = m.board().ending();
  const std::string &detail = m.board().ending_detail();
  line(fmt::format("run ended: {}{} after {} kernel ticks, {} thread switches", ending_name(ending),
                   detail.empty() ? "" : " (" + detail + ")", sim::rtos::tick_count64(),
                   sim::rtos::switch_count()));
  report_board_state(m, lines);
  const auto &diag = m.mcu().diag();
  line(fmt::format("diagnostics: {} not modelled, {} misuse", diag.count(DiagKind::kNotModelled),
                   diag.count(DiagKind::kMisuse)));
  for (const Diagnostic &d : diag.all())
    lines.push_back(fmt::format("              {}: {}", diag_kind_name(d.kind), d.text));
}

}  // namespace sim::run
