// The header every sensor device record starts with.
#pragma once

#include <stdint.h>

// No driver maintains it yet: it stays zero.
typedef struct {
  bool online;
  uint64_t last_online_time;
} DEVICE_Header_t;
