// Command mapping: the decoded receiver record into the pilot command, with the sticks
// normalised, and the motor-lock latches driven by switch C and the link state.
#pragma once

#include <stdint.h>

#include "device/at9s_pro.h"

typedef struct {
  bool online;      // the receiver record's online flag
  bool start;       // all four raw stick counts exactly zero
  bool stop;        // latched by switch C down (or unreadable); cleared by switch C up, online
  bool lockoutput;  // latched by switch C middle or an offline record; cleared as stop
  int8_t mode;      // not written by the mapping
  float ch_l_x;     // left stick, horizontal, -1 to +1
  float ch_l_y;     // left stick, vertical (throttle), 0 to +1 nominal
  float ch_r_x;     // right stick, horizontal, -1 to +1
  float ch_r_y;     // right stick, vertical, -1 to +1
} COMP_AT9S_CMD_t;

// Maps *rc into *at9s_cmd, keeping its latches from call to call. 0; -1 (nothing written) for a
// null argument.
int8_t COMP_AT9S_CMD_ParseRc(const DEVICE_AT9S_t *rc, COMP_AT9S_CMD_t *at9s_cmd);
