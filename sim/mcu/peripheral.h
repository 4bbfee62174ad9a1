// The common face of an on-chip peripheral model. The Mcu keeps every peripheral in one list and
// drives them all through this interface: power-on reset, a change of the clock tree, a change
// of a clock gate, a DMA stream that starts serving a request, and what a peripheral drives on a
// pin routed to it (the routing itself is the table in sim/mcu/pinmux.h). A new peripheral
// implements what applies to it, is added to the Mcu's list in the Mcu constructor, and gets its
// register block bound; nothing else in the Mcu changes.
#pragma once

#include <cstdint>

#include "sim/mcu/pinmux.h"
#include "sim/mcu/pins.h"
#include "sim/mcu/reg.h"

namespace sim {

// Peripheral clock gates, by enable register and bit.
enum class Bus : std::uint8_t { kAhb1, kApb1, kApb2 };
struct ClockGate {
  Bus bus;
  std::uint32_t bit;
  friend constexpr bool operator==(ClockGate a, ClockGate b) = default;
};

namespace gate {
inline constexpr ClockGate gpio(int port) {
  return {Bus::kAhb1, 1u << port};
}
inline constexpr ClockGate kDma1{Bus::kAhb1, 1u << 21};
inline constexpr ClockGate kDma2{Bus::kAhb1, 1u << 22};
inline constexpr ClockGate kTim4{Bus::kApb1, 1u << 2};
inline constexpr ClockGate kTim5{Bus::kApb1, 1u << 3};
inline constexpr ClockGate kUsart3{Bus::kApb1, 1u << 18};
inline constexpr ClockGate kI2c3{Bus::kApb1, 1u << 23};
inline constexpr ClockGate kPwr{Bus::kApb1, 1u << 28};
inline constexpr ClockGate kTim1{Bus::kApb2, 1u << 0};
inline constexpr ClockGate kUsart6{Bus::kApb2, 1u << 5};
inline constexpr ClockGate kSpi1{Bus::kApb2, 1u << 12};
inline constexpr ClockGate kSyscfg{Bus::kApb2, 1u << 14};
inline constexpr ClockGate kTim10{Bus::kApb2, 1u << 17};
}  // namespace gate

// The DMA requests of the modelled peripherals.
enum class DmaRequest : std::uint8_t {
  kNone,
  kSpi1Rx,
  kSpi1Tx,
  kUsart3Rx,
  kUsart3Tx,
  kUsart6Rx,
  kUsart6Tx,
  kI2c3Rx,
  kI2c3Tx,
};

class Peripheral : public RegisterModel {
 public:
  // Back to the power-on state; whatever it had under way is dropped.
  virtual void reset() = 0;
  // HCLK or a bus clock changed.
  virtual void clocks_changed() {}
  // The clock gate `g` changed; called for the peripherals whose uses_gate(g) holds.
  virtual bool uses_gate(ClockGate g) const {
    (void)g;
    return false;
  }
  virtual void gate_changed(bool on) { (void)on; }
  // A DMA stream began serving `r` (any request: a peripheral acts on its own).
  virtual void dma_ready(DmaRequest r) { (void)r; }
  // What it drives on a pin that the alternate-function table routes its `signal` to.
  virtual Drive af_drive(AfSignal signal) {
    (void)signal;
    return Drive::kNone;
  }

 protected:
  ~Peripheral() = default;
};

}  // namespace sim
