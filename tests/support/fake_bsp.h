// A recording stand-in for the board layer's PWM outputs and microsecond clock, so firmware code
// that drives the outputs (the flight controller, the IMU heater) can be run call by call on the
// host: duties are recorded per write, the clock is set by the test, and a stand-in that keeps its
// own log of every call (fake_imu_bus) hears each PWM call as it happens.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "bsp/pwm.h"

namespace fake_bsp {

struct Write {
  BSP_PWM_Channel_t ch;
  float duty;
};

struct State {
  uint64_t now_us = 0;
  uint32_t clock_reads = 0;
  std::vector<Write> writes;                // every BSP_PWM_SetComp, in order
  std::vector<BSP_PWM_Channel_t> starts;    // every BSP_PWM_Start, in order
  std::vector<BSP_PWM_Channel_t> stops;     // every BSP_PWM_Stop, in order
  std::array<bool, BSP_PWM_NUM> running{};  // started and not stopped since
  std::array<float, BSP_PWM_NUM> duty{};    // last duty written per channel
  // Told of every accepted call: "start", "set" (with its duty) or "stop".
  std::function<void(const char *call, BSP_PWM_Channel_t ch, float duty)> on_call;
};

State &state();
void reset();
inline void set_us(uint64_t us) {
  state().now_us = us;
}

}  // namespace fake_bsp
