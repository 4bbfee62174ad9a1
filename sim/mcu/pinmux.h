// Pin multiplexing: which peripheral signal a pin carries in which alternate function, described
// once for the whole chip. The timers' channel outputs, the USART, SPI and I2C lines all find
// their pins here, and the GPIO asks here what drives a pin in alternate-function mode; a new
// peripheral adds its rows to the table (pinmux.cpp) and nothing else.
#pragma once

#include <cstdint>
#include <span>

#include "sim/mcu/pins.h"

namespace sim {

class Gpio;

// The peripherals whose signals reach pins through the alternate functions.
enum class PeripheralId : std::uint8_t {
  kTim1,
  kTim4,
  kTim5,
  kTim10,
  kSpi1,
  kI2c3,
  kUsart3,
  kUsart6,
};
inline constexpr int kPeripheralIdCount = 8;

enum class AfSignal : std::uint8_t {
  kCh1,  // timer channel outputs 1..4
  kCh2,
  kCh3,
  kCh4,
  kSck,
  kMiso,
  kMosi,
  kScl,
  kSda,
  kTx,
  kRx,
};
// The timer channel (1..4) a signal is, or 0.
constexpr int af_channel(AfSignal s) {
  return s <= AfSignal::kCh4 ? static_cast<int>(s) + 1 : 0;
}

struct AfRoute {
  Pin pin;
  std::uint8_t af;  // the AFRL/AFRH value that selects it
  PeripheralId peripheral;
  AfSignal signal;
};

// Every routing of the modelled peripherals on the STM32F407, one row per pin and signal.
std::span<const AfRoute> af_routes();
// What pin `p` carries in alternate function `af`, or null.
const AfRoute *af_route(Pin p, unsigned af);
// True when some pin that can carry the signal is set to the alternate function that does.
bool af_routed(const Gpio &gpio, PeripheralId peripheral, AfSignal signal);
// The rows of af_routes() that carry the signal (bit i: row i).
std::uint64_t af_route_rows(PeripheralId peripheral, AfSignal signal);
// Calls `f(route)` for every row of the signal, in table order.
template <class F>
void for_each_af_route(PeripheralId peripheral, AfSignal signal, F f) {
  const std::span<const AfRoute> routes = af_routes();
  for (std::uint64_t rows = af_route_rows(peripheral, signal); rows != 0; rows &= rows - 1)
    f(routes[static_cast<std::size_t>(__builtin_ctzll(rows))]);
}

}  // namespace sim
