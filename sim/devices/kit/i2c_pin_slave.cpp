#include "sim/devices/kit/i2c_pin_slave.h"

#include <utility>

#include "sim/mcu/mcu.h"

namespace sim::kit {

I2cPinSlave::I2cPinSlave(Mcu &mcu, I2cPins pins, I2cSlave &slave, const DeviceFaults &faults,
                         std::string chip)
    : mcu_(mcu),
      pins_(pins),
      slave_(slave),
      faults_(faults),
      chip_(std::move(chip)),
      sda_drv_(mcu, pins.sda, PinDriver::Kind::kOpenDrain) {
  sda_ = mcu_.gpio().level(pins_.sda);
  scl_ = mcu_.gpio().level(pins_.scl);
  watch_sda_ = mcu_.gpio().watch(
      pins_.sda, [](void *self, Pin, bool lv) { static_cast<I2cPinSlave *>(self)->on_sda(lv); },
      this);
  watch_scl_ = mcu_.gpio().watch(
      pins_.scl, [](void *self, Pin, bool lv) { static_cast<I2cPinSlave *>(self)->on_scl(lv); },
      this);
}

I2cPinSlave::~I2cPinSlave() {
  mcu_.gpio().unwatch(watch_sda_);
  mcu_.gpio().unwatch(watch_scl_);
  stop_waiting();
}

void I2cPinSlave::reset() {
  stop_waiting();
  phase_ = Phase::kIdle;
  bits_ = 0;
  shift_ = 0;
  acking_ = reading_ = active_ = master_acked_ = reported_ = have_rise_ = false;
  max_hz_ = 0;
  pull(stuck());
  sda_ = mcu_.gpio().level(pins_.sda);
  scl_ = mcu_.gpio().level(pins_.scl);
}

bool I2cPinSlave::stuck() {
  return faults_.has(Fault::kBusStuckLow);
}

void I2cPinSlave::misuse(const std::string &what) {
  if (reported_) return;
  reported_ = true;
  mcu_.diag().misuse(chip_ + ": " + what);
}

// Out of line: its text's construction would otherwise give every clock edge a larger frame.
void I2cPinSlave::report_fast_clock() {
  misuse("SCL faster than the chip's " + std::to_string(max_hz_) + " Hz");
}

void I2cPinSlave::pull(bool low) {
  own_edge_ = true;
  sda_drv_.set(!low);
  own_edge_ = false;
  sda_ = mcu_.gpio().level(pins_.sda);
}

void I2cPinSlave::put_bit(bool bit) {
  stop_waiting();
  if (bit) {
    pull(false);
    return;
  }
  // Pulling against the master's high would short the line: wait for it to let go.
  if (mcu_.gpio().mcu_drive(pins_.sda) == Drive::kHigh) {
    wait_for_release();
    return;
  }
  pull(true);
}

// Only a 0 that waits watches the MCU's drive of SDA: the master changes it at every bit it sends.
void I2cPinSlave::wait_for_release() {
  watch_drive_ = mcu_.gpio().watch_drive(
      pins_.sda,
      [](void *self, Pin, Drive now) { static_cast<I2cPinSlave *>(self)->on_mcu_drive(now); },
      this);
}

void I2cPinSlave::end_wait() {
  mcu_.gpio().unwatch_drive(watch_drive_);
  watch_drive_ = 0;
}

void I2cPinSlave::on_mcu_drive(Drive now) {
  if (now == Drive::kHigh) return;
  stop_waiting();
  pull(true);
}

void I2cPinSlave::on_sda(bool high) {
  if (own_edge_) return;
  if (stuck()) {
    pull(true);
    return;
  }
  sda_ = high;
  if (!scl_) return;  // data may change while the clock is low
  if (high)
    stop_condition();
  else
    start_condition();
}

// A start or stop ends whatever byte was under way: one cut inside a byte (past its first bit, or
// while this chip drives the line) is misuse; the line is released either way.
void I2cPinSlave::end_byte_on_condition() {
  const bool cut_short = ((phase_ == Phase::kAddress || phase_ == Phase::kWrite) && bits_ > 1) ||
                         phase_ == Phase::kRead || (phase_ == Phase::kAck && acking_);
  if (cut_short) misuse("SDA changed while SCL was high in the middle of a byte");
  stop_waiting();
  pull(false);
}

void I2cPinSlave::start_condition() {
  ++starts_;
  end_byte_on_condition();
  phase_ = Phase::kAddress;
  bits_ = 0;
  shift_ = 0;
  have_rise_ = false;
  max_hz_ = slave_.i2c_max_hz();
}

void I2cPinSlave::stop_condition() {
  ++stops_;
  end_byte_on_condition();
  phase_ = Phase::kIdle;
  if (active_) slave_.i2c_stop();
  active_ = false;
  reported_ = false;
  have_rise_ = false;
}

void I2cPinSlave::on_scl(bool high) {
  if (stuck()) {
    pull(true);
    return;
  }
  scl_ = high;
  if (phase_ == Phase::kIdle) return;
  if (high) {
    if (max_hz_ != 0) {
      const std::uint64_t now = core().occurrence_ns();
      if (have_rise_ && (now - last_rise_ns_) * max_hz_ < 1'000'000'000ull) report_fast_clock();
      last_rise_ns_ = now;
      have_rise_ = true;
    }
    // A 0 still waiting for the master to let go goes on the line now, late but in time for the
    // sample.
    if (waiting()) {
      stop_waiting();
      pull(true);
    }
    switch (phase_) {
      case Phase::kAddress:
      case Phase::kWrite:
        if (bits_ < 8) {
          shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda_ ? 1u : 0u));
          ++bits_;
        }
        break;
      case Phase::kRead:
        ++bits_;
        break;
      case Phase::kMasterAck:
        master_acked_ = !sda_;
        break;
      default:
        break;
    }
    return;
  }
  switch (phase_) {
    case Phase::kAddress:
    case Phase::kWrite:
      if (bits_ == 8) byte_received();
      break;
    case Phase::kAck:
      // The ninth clock is over: let go of the acknowledge.
      put_bit(true);
      if (reading_ && acking_) {
        load_read_byte();
      } else {
        phase_ = Phase::kWrite;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    case Phase::kRead:
      if (bits_ < 8) {
        put_bit(((shift_ >> (7 - bits_)) & 1u) != 0u);
      } else {
        put_bit(true);  // the master drives the ninth bit
        phase_ = Phase::kMasterAck;
      }
      break;
    case Phase::kMasterAck:
      slave_.i2c_acknowledged(master_acked_);
      if (master_acked_)
        load_read_byte();
      else
        phase_ = Phase::kIgnore;
      break;
    default:
      break;
  }
}

void I2cPinSlave::byte_received() {
  if (phase_ == Phase::kAddress) {
    const std::uint8_t address = static_cast<std::uint8_t>(shift_ >> 1);
    const bool read = (shift_ & 1u) != 0u;
    if (address != slave_.i2c_address()) {
      phase_ = Phase::kIgnore;
      return;
    }
    acking_ = slave_.i2c_start(read);
    if (!acking_) {
      phase_ = Phase::kIgnore;
      return;
    }
    active_ = true;
    reading_ = read;
  } else {
    acking_ = slave_.i2c_write(shift_);
  }
  phase_ = Phase::kAck;
  if (acking_) {
    ++acks_;
    put_bit(false);
  }
}

void I2cPinSlave::load_read_byte() {
  shift_ = slave_.i2c_read();
  bits_ = 0;
  master_acked_ = false;
  phase_ = Phase::kRead;
  put_bit((shift_ & 0x80u) != 0u);
}

}  // namespace sim::kit
