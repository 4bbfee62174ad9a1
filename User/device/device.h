// The record that heads every sensor device record (IMU, magnetometer).
#pragma once

#include <stdint.h>

typedef struct {
  bool online;
  uint64_t last_online_time;  // no driver maintains the header yet: both fields stay zero
} DEVICE_Header_t;
