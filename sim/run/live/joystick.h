// The host's joystick as the pilot: a USB transmitter in joystick mode or a gamepad, read through
// SDL2. Every device numbers and scales its axes its own way, so it is flown only through a
// calibration, made once with --calibrate-joystick FILE (an interactive step on the terminal: the
// sticks centred, swept to their ends, then each one held at a named end, and switch C in each
// position) and kept as a small TOML file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/run/live/input.h"
#include "sim/run/scenario_rules.h"

struct _SDL_Joystick;  // SDL's own name for a device it has opened

namespace sim::run::live {

// One stick's axis: its raw readings at the low end (stick left, back or down), at rest and at
// the high end. high may read below low: the axis runs the other way.
struct AxisCalibration {
  int axis = -1;
  double low = -32768, centre = 0, high = 32767;
};

// Switch C: an axis read at its three positions, or a button per position (-1: none).
struct SwitchCalibration {
  int axis = -1;
  double up = 0, mid = 0, down = 0;
  int button_up = -1, button_mid = -1, button_down = -1;
};

struct JoystickCalibration {
  std::string name;
  AxisCalibration throttle, yaw, pitch, roll;
  SwitchCalibration switch_c;
};

// A device's raw state: axes -32768 .. 32767, buttons 0/1.
struct RawJoystick {
  std::vector<double> axes;
  std::vector<bool> buttons;
};

// A centred stick from -1 to 1, held at the ends; the throttle from 0 (low) to 1 (high).
double centred_stick(const AxisCalibration &c, double raw);
double throttle_stick(const AxisCalibration &c, double raw);
// The hands a raw reading stands for (sticks held to a thousandth), switch C by the nearest
// position; other switches up.
PilotState hands_from(const JoystickCalibration &c, const RawJoystick &raw, SwitchPosition last_c);

// What the calibration step saw. `held` are readings with one stick held at the named end
// (throttle top, yaw right, pitch forward, roll right); `switch_c` readings in the up, mid and
// down positions.
struct CalibrationSamples {
  std::string name;
  RawJoystick centre;
  std::vector<double> axis_min, axis_max;  // over the sweep
  RawJoystick throttle_high, yaw_high, pitch_high, roll_high;
  std::array<RawJoystick, 3> switch_c;
};
// The calibration they give; throws std::runtime_error with what went wrong (a stick that moved
// no axis, two sticks on one axis, a switch that showed nothing).
JoystickCalibration calibrate(const CalibrationSamples &s);

std::string calibration_toml(const JoystickCalibration &c);
JoystickCalibration parse_calibration(const std::string &text, const std::string &source);
JoystickCalibration load_calibration(const std::string &path);

// The interactive step: prompts on stdout, Enter on stdin to go on. Returns 0 on success, with the
// file written; otherwise prints why and returns 1 (2 for bad input).
int calibrate_joystick(int device, const std::string &path);

// Reads device `device` on its own thread and gives the LiveInput its hands; unplugged is the
// pilot lost, plugged back in is the pilot back.
class JoystickPilot {
 public:
  JoystickPilot(int device, JoystickCalibration calibration, LiveInput &input);
  ~JoystickPilot();
  JoystickPilot(const JoystickPilot &) = delete;
  JoystickPilot &operator=(const JoystickPilot &) = delete;
  // Throws std::runtime_error when SDL cannot start or the device is not there.
  void start();

 private:
  void run_device(_SDL_Joystick *j);
  int device_;
  JoystickCalibration cal_;
  LiveInput &input_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace sim::run::live
