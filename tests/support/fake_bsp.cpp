/*
 * Stands in for the BSP's PWM and clock calls: each accepted PWM call is logged in one shared
 * State, and time is whatever now_us holds.
 */
#include "fake_bsp.h"

#include "bsp/time.h"

namespace fake_bsp {

State &state() {
  static State s;
  return s;
}

// Also drops the on_call hook and now_us, so set them after this.
void reset() {
  state() = State{};
}

}  // namespace fake_bsp

int8_t BSP_PWM_Start(BSP_PWM_Channel_t ch) {
  // A rejected channel leaves no record and never reaches on_call.
  if (ch >= BSP_PWM_NUM) return -1;
  fake_bsp::state().starts.push_back(ch);
  fake_bsp::state().running[ch] = true;
  if (fake_bsp::state().on_call) fake_bsp::state().on_call("start", ch, 0.0f);
  return 0;
}

int8_t BSP_PWM_Stop(BSP_PWM_Channel_t ch) {
  if (ch >= BSP_PWM_NUM) return -1;
  fake_bsp::state().stops.push_back(ch);
  fake_bsp::state().running[ch] = false;
  if (fake_bsp::state().on_call) fake_bsp::state().on_call("stop", ch, 0.0f);
  return 0;
}

int8_t BSP_PWM_SetComp(BSP_PWM_Channel_t ch, float duty_cycle) {
  if (ch >= BSP_PWM_NUM) return -1;
  fake_bsp::state().writes.push_back({ch, duty_cycle});
  fake_bsp::state().duty[ch] = duty_cycle;
  // Called last, so the hook sees this write already recorded.
  if (fake_bsp::state().on_call) fake_bsp::state().on_call("set", ch, duty_cycle);
  return 0;
}

uint64_t BSP_TIME_Get_us(void) {
  ++fake_bsp::state().clock_reads;
  return fake_bsp::state().now_us;
}

// Counts as one clock read too.
uint64_t BSP_TIME_Get(void) {
  return BSP_TIME_Get_us();
}
