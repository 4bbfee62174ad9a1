// A host joystick through its calibration: each stick's travel onto the transmitter's, whichever
// way its axis runs, and the calibration step's readings turned into which axis is which.
#include "sim/run/live/joystick.h"

#include <gtest/gtest.h>

namespace {

using namespace sim::run;
using namespace sim::run::live;

TEST(JoystickCalibration, MapsEachSticksTravelWhicheverWayItsAxisRuns) {
  const AxisCalibration normal{0, -32000, 1000, 30000};  // centre off zero, ends unequal
  const AxisCalibration reversed{0, 30000, -500, -32000};
  struct Case {
    const AxisCalibration *axis;
    double raw, centred, throttle;
  } cases[] = {
      {&normal, 1000, 0.0, 33000.0 / 62000},
      {&normal, 30000, 1.0, 1.0},
      {&normal, -32000, -1.0, 0.0},
      {&normal, 15500, 0.5, 47500.0 / 62000},
      {&normal, -15500, -0.5, 16500.0 / 62000},
      {&normal, 32767, 1.0, 1.0},  // past the end
      {&reversed, -32000, 1.0, 1.0},
      {&reversed, 30000, -1.0, 0.0},
      {&reversed, -500, 0.0, 30500.0 / 62000},
      {&reversed, -16250, 0.5, 46250.0 / 62000},
  };
  for (const Case &c : cases) {
    EXPECT_DOUBLE_EQ(centred_stick(*c.axis, c.raw), c.centred) << c.raw;
    EXPECT_DOUBLE_EQ(throttle_stick(*c.axis, c.raw), c.throttle) << c.raw;
  }
}

RawJoystick raw(std::vector<double> axes, std::vector<bool> buttons = {false, false, false}) {
  return {std::move(axes), std::move(buttons)};
}

// A transmitter in joystick mode: roll on axis 0, pitch on 1 (reversed), throttle on 2, yaw on
// 3, switch C on axis 5 (4 is a knob that nobody touches).
CalibrationSamples transmitter() {
  CalibrationSamples s;
  s.name = "a transmitter";
  s.centre = raw({0, 0, -32768, 0, 100, -32768});
  s.axis_min = {-32768, -32768, -32768, -32768, 100, -32768};
  s.axis_max = {32767, 32767, 32767, 32767, 100, 32767};
  s.throttle_high = raw({0, 0, 32767, 0, 100, -32768});
  s.yaw_high = raw({0, 0, -32768, 32767, 100, -32768});
  s.pitch_high = raw({0, -32768, -32768, 0, 100, -32768});
  s.roll_high = raw({32767, 0, -32768, 0, 100, -32768});
  s.switch_c = {raw({0, 0, -32768, 0, 100, -32768}), raw({0, 0, -32768, 0, 100, 0}),
                raw({0, 0, -32768, 0, 100, 32767})};
  return s;
}

TEST(JoystickCalibration, FindsEachStickAndSwitchCFromTheCalibrationStep) {
  const JoystickCalibration c = calibrate(transmitter());
  EXPECT_EQ(c.throttle.axis, 2);
  EXPECT_EQ(c.yaw.axis, 3);
  EXPECT_EQ(c.pitch.axis, 1);
  EXPECT_EQ(c.roll.axis, 0);
  EXPECT_EQ(c.switch_c.axis, 5);
  // Pushed forward reads low on this pitch axis: forward is still +1.
  const PilotState fwd = hands_from(c, raw({0, -32768, -32768, 0, 100, 0}), SwitchPosition::kUp);
  EXPECT_EQ(fwd.sticks.pitch, 1.0);
  EXPECT_EQ(fwd.sticks.throttle, 0.0);
  EXPECT_EQ(fwd.switches[2], SwitchPosition::kMid);
  // The arming gesture on this transmitter.
  const PilotState g =
      hands_from(c, raw({-32768, 32767, -32768, 32767, 100, -32768}), SwitchPosition::kUp);
  EXPECT_EQ(g.sticks.throttle, 0.0);
  EXPECT_EQ(g.sticks.yaw, 1.0);
  EXPECT_EQ(g.sticks.pitch, -1.0);
  EXPECT_EQ(g.sticks.roll, -1.0);
  EXPECT_EQ(g.switches[2], SwitchPosition::kUp);
  // And the file it is kept in reads back the same.
  const JoystickCalibration back = parse_calibration(calibration_toml(c), "joystick.toml");
  EXPECT_EQ(back.pitch.axis, 1);
  EXPECT_EQ(back.pitch.high, c.pitch.high);
  EXPECT_EQ(back.switch_c.mid, c.switch_c.mid);
}

TEST(JoystickCalibration, TakesSwitchCOnButtonsWithTheMiddleAsNeither) {
  CalibrationSamples s = transmitter();
  for (auto &p : s.switch_c)
    p.axes[5] = -32768;
  s.switch_c[0].buttons = {false, true, false};
  s.switch_c[1].buttons = {false, false, false};
  s.switch_c[2].buttons = {false, false, true};
  const JoystickCalibration c = calibrate(s);
  EXPECT_EQ(c.switch_c.axis, -1);
  EXPECT_EQ(c.switch_c.button_up, 1);
  EXPECT_EQ(c.switch_c.button_down, 2);
  auto pos = [&](std::vector<bool> b) {
    return hands_from(c, raw({0, 0, 0, 0, 100, -32768}, std::move(b)), SwitchPosition::kUp)
        .switches[2];
  };
  EXPECT_EQ(pos({false, true, false}), SwitchPosition::kUp);
  EXPECT_EQ(pos({false, false, false}), SwitchPosition::kMid);
  EXPECT_EQ(pos({false, false, true}), SwitchPosition::kDown);
}

TEST(JoystickCalibration, RefusesAStepThatShowsNothing) {
  CalibrationSamples still = transmitter();
  still.yaw_high = still.centre;  // the yaw stick was not moved
  EXPECT_THROW(calibrate(still), std::runtime_error);
  CalibrationSamples shared = transmitter();
  shared.yaw_high = shared.throttle_high;  // both on one axis
  EXPECT_THROW(calibrate(shared), std::runtime_error);
  CalibrationSamples no_switch = transmitter();
  for (auto &p : no_switch.switch_c)
    p = no_switch.centre;
  EXPECT_THROW(calibrate(no_switch), std::runtime_error);
  EXPECT_THROW(parse_calibration("name = 'x'\n", "j.toml"), std::runtime_error);
}

}  // namespace
