#include "sim/devices/kit/i2c_register_slave.h"

namespace sim::kit {

I2cRegisterSlave::I2cRegisterSlave(std::uint8_t address, RegisterFile &regs,
                                   const DeviceFaults &faults, std::uint32_t max_hz)
    : address_(address), regs_(regs), faults_(faults), max_hz_(max_hz) {}

bool I2cRegisterSlave::i2c_start(bool read) {
  if (faults_.absent()) return false;
  active_ = true;
  expect_pointer_ = !read;
  // A read names no address: it starts at the pointer, which a pointer byte just before (in
  // this transaction or the last) named, or which an earlier burst left further on.
  return true;
}

bool I2cRegisterSlave::i2c_write(std::uint8_t byte) {
  if (faults_.has(Fault::kNoAcknowledge)) return false;
  if (expect_pointer_) {
    pointer_ = byte;
    expect_pointer_ = false;
    named_ = true;
    return true;
  }
  if (named_)
    regs_.write(pointer_, byte);
  else
    regs_.write_continued(pointer_, byte);
  named_ = false;
  pointer_ = regs_.next(pointer_);
  return true;
}

std::uint8_t I2cRegisterSlave::i2c_read() {
  std::uint8_t v = named_ ? regs_.read(pointer_) : regs_.read_continued(pointer_);
  named_ = false;
  pointer_ = regs_.next(pointer_);
  return v;
}

void I2cRegisterSlave::i2c_stop() {
  bool was_active = active_;
  active_ = false;
  expect_pointer_ = false;
  if (was_active && on_stop_) on_stop_();
}

}  // namespace sim::kit
