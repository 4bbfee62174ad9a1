#include "module/at9s_pro_cmd.h"

namespace {

// Transmitter end points of each stick, in raw counts: the bottom (or left) end and the span.
constexpr float kLeftXLow = 209.0f, kLeftXSpan = 1387.0f;
constexpr float kLeftYLow = 178.0f, kLeftYSpan = 1377.0f;
constexpr float kRightXLow = 210.0f, kRightXSpan = 1386.0f;
constexpr float kRightYLow = 221.0f, kRightYSpan = 1387.0f;

constexpr float kDeadBand = 0.05f;

// Stick jitter around the centre (and the bottom of the throttle) reads as exactly zero.
float dead_band(float v) {
  return (v <= kDeadBand && v >= -kDeadBand) ? 0.0f : v;
}

float clamp_unit(float v) {
  if (v >= 1.0f) return 1.0f;
  if (v <= -1.0f) return -1.0f;
  return v;
}

}  // namespace

int8_t COMP_AT9S_CMD_ParseRc(const DEVICE_AT9S_t *rc, COMP_AT9S_CMD_t *at9s_cmd) {
  if (rc == nullptr || at9s_cmd == nullptr) return -1;

  // Add the negative offset, double, divide by the span, subtract 1: in this order, in single
  // precision. The throttle is only offset and divided, so it runs from 0 at the bottom.
  at9s_cmd->ch_l_x = (rc->data.ch_l_x - kLeftXLow) * 2.0f / kLeftXSpan - 1.0f;
  at9s_cmd->ch_l_y = (rc->data.ch_l_y - kLeftYLow) / kLeftYSpan;
  at9s_cmd->ch_r_x = (rc->data.ch_r_x - kRightXLow) * 2.0f / kRightXSpan - 1.0f;
  at9s_cmd->ch_r_y = (rc->data.ch_r_y - kRightYLow) * 2.0f / kRightYSpan - 1.0f;

  at9s_cmd->ch_l_x = dead_band(at9s_cmd->ch_l_x);
  at9s_cmd->ch_l_y = dead_band(at9s_cmd->ch_l_y);
  at9s_cmd->ch_r_x = dead_band(at9s_cmd->ch_r_x);
  at9s_cmd->ch_r_y = dead_band(at9s_cmd->ch_r_y);

  at9s_cmd->ch_l_x = clamp_unit(at9s_cmd->ch_l_x);
  at9s_cmd->ch_l_y = clamp_unit(at9s_cmd->ch_l_y);
  at9s_cmd->ch_r_x = clamp_unit(at9s_cmd->ch_r_x);
  at9s_cmd->ch_r_y = clamp_unit(at9s_cmd->ch_r_y);

  // Only switch C up with the link up releases the latches; a lost link locks the outputs and
  // leaves stop as it was.
  if (!rc->online) {
    at9s_cmd->lockoutput = true;
  } else {
    switch (rc->data.key_C) {
      case AT9S_CMD_SW_UP:
        at9s_cmd->stop = false;
        at9s_cmd->lockoutput = false;
        break;
      case AT9S_CMD_SW_MID:
        at9s_cmd->lockoutput = true;
        break;
      case AT9S_CMD_SW_DOWN:
      case AT9S_CMD_SW_ERR:
      default:
        at9s_cmd->stop = true;
        break;
    }
  }

  at9s_cmd->start = rc->data.ch_l_x == 0.0f && rc->data.ch_l_y == 0.0f && rc->data.ch_r_x == 0.0f &&
                    rc->data.ch_r_y == 0.0f;
  at9s_cmd->online = rc->online;
  return 0;
}
