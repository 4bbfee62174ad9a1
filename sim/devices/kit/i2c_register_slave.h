// A register-shaped chip on an I2C bus: a 7-bit address and a register pointer over a
// RegisterFile. The first byte of a write sets the pointer, later bytes are stored from there on;
// reads return the registers from the pointer on. Each step goes by the file's auto-increment,
// and the pointer stays where the last access left it (a repeated start or a later read carries
// on from there). The pointer byte itself names the start of an access (checked); the bytes after
// it are a burst.
//
// Faults honoured here: kAbsent (the address is not acknowledged), kNoAcknowledge (the address
// is acknowledged, no byte written after it is). The bus refuses a chip whose maximum SCL
// frequency the master exceeds.
//
// It is a plain sim::I2cSlave, so it serves the I2C3 peripheral (attach it with
// Mcu::i2c3().attach) and any other front end that speaks the same port, such as a decoder of a
// bit-banged bus. A chip that is not register-shaped implements sim::I2cSlave itself.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/devices/kit/faults.h"
#include "sim/devices/kit/register_file.h"
#include "sim/mcu/i2c.h"

namespace sim::kit {

class I2cRegisterSlave final : public I2cSlave {
 public:
  I2cRegisterSlave(std::uint8_t address, RegisterFile &regs, const DeviceFaults &faults,
                   std::uint32_t max_hz = 400'000);

  // The model's reaction to the end of a transaction (e.g. start a measurement once a command
  // register was written). Not called for a transaction the chip did not acknowledge.
  void on_stop(std::function<void()> fn) { on_stop_ = std::move(fn); }
  std::uint8_t pointer() const { return pointer_; }
  void reset() { pointer_ = 0; }  // power-on state of the pointer

  // ---- sim::I2cSlave
  std::uint8_t i2c_address() const override { return address_; }
  std::uint32_t i2c_max_hz() const override { return max_hz_; }
  bool i2c_start(bool read) override;
  bool i2c_write(std::uint8_t byte) override;
  std::uint8_t i2c_read() override;
  void i2c_stop() override;

 private:
  std::uint8_t address_;
  RegisterFile &regs_;
  const DeviceFaults &faults_;
  std::uint32_t max_hz_;
  std::function<void()> on_stop_;
  std::uint8_t pointer_ = 0;
  bool expect_pointer_ = false;  // the next written byte sets the pointer
  bool named_ = false;           // the next data byte is at an address the master named
  bool active_ = false;          // acknowledged since the last stop
};

}  // namespace sim::kit
