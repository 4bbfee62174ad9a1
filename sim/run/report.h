// The end-of-run part of a run's timeline, from what the simulator observed: how the run ended,
// the kernel's figures, each PWM output as its pin shows it, and the models' diagnostics. It knows
// the board (which timer channel drives which pin), never the firmware.
#pragma once

#include <string>
#include <vector>

#include "sim/run/terms.h"

namespace sim::run {

struct PwmOutput {
  const char *name;
  Tim &(Mcu::*tim)();
  int channel;
  const char *pin;
};
// The board's PWM outputs: four motors, the IMU heater, the RGB LED and the buzzer.
extern const std::vector<PwmOutput> kBoardPwmOutputs;

// Records every board PWM output's waveform from power-on.
void record_pwm_outputs(MachineConfig &config);

// Appends the kernel's heap and the state of every PWM output, the LEDs and the buzzer.
void report_board_state(Machine &m, std::vector<std::string> &lines);

// Appends the end-of-run lines, each stamped with the virtual time the run ended at.
void report_end_of_run(Machine &m, std::vector<std::string> &lines);

// "  12.345 ms  text": the timeline's line format.
std::string timeline_line(std::uint64_t ns, const std::string &text);

}  // namespace sim::run
