// A chip on the simulated I2C bus with 256 byte registers and an auto-incrementing register
// pointer: the first byte of a write sets the pointer, later bytes and reads step through the
// registers from there. Register i starts as i ^ `fill`, so every register reads back distinctly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/mcu/i2c.h"

namespace testsupport {

class RegisterChip : public sim::I2cSlave {
 public:
  RegisterChip(std::uint8_t address, std::uint8_t fill) : address_(address) {
    for (std::size_t i = 0; i < regs.size(); ++i)
      regs[i] = static_cast<std::uint8_t>(i ^ fill);
  }
  std::uint8_t i2c_address() const override { return address_; }
  bool i2c_start(bool read) override {
    pointer_next_ = !read;
    return true;
  }
  bool i2c_write(std::uint8_t b) override {
    if (pointer_next_) {
      ptr_ = b;
      pointer_next_ = false;
    } else {
      regs[ptr_++] = b;
    }
    return true;
  }
  std::uint8_t i2c_read() override { return regs[ptr_++]; }
  std::array<std::uint8_t, 256> regs{};

 private:
  std::uint8_t address_;
  std::uint8_t ptr_ = 0;
  bool pointer_next_ = false;
};

}  // namespace testsupport
