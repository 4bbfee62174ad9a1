// A recording stand-in for the board layer's PWM outputs and microsecond clock, so the flight
// controller can be driven call by call on the host: duties are logged per write, the clock is
// set by the test.
#pragma once

#include <array>
#include <cstdint>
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
};

State &state();
void reset();
inline void set_us(uint64_t us) {
  state().now_us = us;
}

}  // namespace fake_bsp
