// A host stand-in for what the IMU driver and the attitude thread call: the board layer's lines,
// SPI bus, PWM outputs and delays, and the few kernel services they use. Every call is logged as a
// short text line, in order, so tests read the wire and the thread's steps as they happen.
//
// The two chips answer register reads from a byte map per chip; the accelerometer sends its dummy
// byte first on every read, the gyroscope does not. DMA receptions are filled at once and
// complete when the thread next waits, before anything else queued; data-ready pulses queued by
// the test arrive in their order, and only reach the driver when their line's interrupt is
// enabled and a callback is registered. A wait that no
// queued interrupt can satisfy throws Blocked: on the board the thread would sleep there for good.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bsp/gpio.h"
#include "cmsis_os2.h"

namespace fake_imu {

inline constexpr uint8_t kAcclDummy = 0xA5;  // what the accelerometer sends before its data

struct Blocked {
  uint32_t flags;  // what the thread was waiting for
};

struct Queue {
  std::string name;
  uint32_t item_size;
  std::vector<std::vector<uint8_t>> items;  // every item put, in order
};

struct State {
  std::vector<std::string> log;
  std::array<std::array<uint8_t, 128>, 2> regs{};  // [BMI_ACCL / BMI_GYRO][register]
  osThreadId_t thread = reinterpret_cast<osThreadId_t>(0x1000);
  uint32_t flags = 0;
  uint32_t ticks = 0;
  std::array<bool, BSP_GPIO_NUM> level{};
  std::array<bool, BSP_GPIO_NUM> irq_on{};
  std::array<void (*)(void), BSP_GPIO_NUM> gpio_cb{};
  void (*spi_rx_cplt)(void) = nullptr;
  int registrations = 0;
  std::deque<std::function<void()>> pending;  // interrupts waiting to happen
  std::vector<float> heater_duty;             // every duty written to the heater channel
  std::vector<Queue> queues;
};

State &state();
// Fresh state: both chip selects high, the chips' identities in register 0x00.
void reset();
// Queues a falling edge on a data-ready line (BSP_GPIO_ACCL_INT or BSP_GPIO_GYRO_INT).
void pulse(BSP_GPIO_t line);
// Queues something else to happen between interrupts (new register contents, say).
void then(std::function<void()> action);
// A queue the fake kernel records puts into.
osMessageQueueId_t make_queue(const std::string &name, uint32_t item_size);
const Queue &queue(osMessageQueueId_t id);

// The accelerometer's and the gyroscope's sample registers, as the chips present them.
void set_accl_raw(int16_t x, int16_t y, int16_t z);
void set_temp_regs(uint8_t msb, uint8_t lsb);
void set_gyro_raw(int16_t x, int16_t y, int16_t z);

}  // namespace fake_imu
