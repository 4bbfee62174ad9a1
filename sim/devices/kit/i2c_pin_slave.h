// The device end of a bit-banged I2C bus: watches SDA and SCL edge by edge and drives SDA through
// an open-drain driver, turning the wire into the byte-level calls of a sim::I2cSlave (an
// I2cRegisterSlave, or any chip that speaks that port).
//
// What it reads from the levels:
//  - START (and repeated START): SDA falls while SCL is high; STOP: SDA rises while SCL is high.
//  - Data bits: SDA as it stands at each SCL rising edge, most significant first.
// What it does on the wire:
//  - Acknowledges a byte the chip accepted by pulling SDA low for the ninth clock. It pulls as
//    soon as the master no longer drives SDA high after the eighth SCL fall (at once when the last
//    bit was a 0, else at the instant the master lets go of SDA, e.g. by switching it to input: the
//    GPIO tells of every change of the MCU's own drive; at the ninth SCL rise at the latest) and
//    releases on the ninth fall. A 0 bit of a read byte waits the same way.
//  - On a read, puts each data bit on SDA while SCL is low (after the address acknowledge's fall,
//    then after each fall), releases SDA on the eighth fall so the master can answer, and reads
//    the master's acknowledge at the ninth rise: an acknowledge fetches the next byte, a
//    not-acknowledge ends the read.
//  - Never drives high and never holds SDA outside its acknowledge and its own 0 bits.
//
// Misuse it reports (naming the chip): a START or STOP after the second bit of a byte has been
// clocked or while the chip sends (the master changed SDA while SCL was high in the middle of a
// byte; a condition is only legal where a byte would begin), and a clock faster than the chip's
// limit (I2cSlave::i2c_max_hz as the chip gives it at the transaction's START, measured between
// SCL rising edges of one transaction); each once per transaction.
//
// Faults: kBusStuckLow holds SDA low for good and decodes nothing while set (asked at every edge
// and at reset). kAbsent and the chip's own refusals come through the I2cSlave's answers.
#pragma once

#include <cstdint>
#include <string>

#include "sim/devices/kit/faults.h"
#include "sim/mcu/gpio.h"
#include "sim/mcu/i2c.h"

namespace sim {
class Mcu;
}

namespace sim::kit {

struct I2cPins {
  Pin sda;
  Pin scl;
};

class I2cPinSlave {
 public:
  I2cPinSlave(Mcu &mcu, I2cPins pins, I2cSlave &slave, const DeviceFaults &faults,
              std::string chip);
  ~I2cPinSlave();
  I2cPinSlave(const I2cPinSlave &) = delete;
  I2cPinSlave &operator=(const I2cPinSlave &) = delete;

  // Power-on state: no transaction, SDA released (or held by kBusStuckLow). Call from the
  // model's power_on_reset.
  void reset();

  // ---- observation
  std::uint64_t starts() const { return starts_; }  // START and repeated START conditions
  std::uint64_t stops() const { return stops_; }
  std::uint64_t acknowledged() const { return acks_; }  // bytes the chip acknowledged
  bool holding_sda() const { return sda_drv_.drive() == Drive::kLow; }

 private:
  enum class Phase : std::uint8_t {
    kIdle,       // no transaction: clocks mean nothing
    kAddress,    // receiving the address byte
    kWrite,      // receiving a data byte
    kAck,        // the ninth clock of a received byte
    kRead,       // sending a data byte
    kMasterAck,  // the ninth clock of a sent byte: the master answers
    kIgnore,     // not addressed, or the read ended: wait for START or STOP
  };

  void on_scl(bool high);
  void on_sda(bool high);
  void end_byte_on_condition();
  void start_condition();
  void stop_condition();
  void byte_received();
  void load_read_byte();
  // SDA for the next bit: 1 releases; 0 pulls now when the master does not drive SDA high, else
  // the moment it stops (on_mcu_drive) or at the next SCL rise.
  void put_bit(bool bit);
  // Out of line, with the drive watch's bookkeeping: a bit that needs no wait (nearly all) keeps
  // a small frame.
  [[gnu::noinline]] void wait_for_release();
  void stop_waiting() {
    if (watch_drive_ != 0) end_wait();
  }
  [[gnu::noinline]] void end_wait();
  bool waiting() const { return watch_drive_ != 0; }  // a 0 waits for the master to let go
  void on_mcu_drive(Drive now);
  void pull(bool low);
  bool stuck();
  void misuse(const std::string &what);
  [[gnu::cold, gnu::noinline]] void report_fast_clock();

  Mcu &mcu_;
  I2cPins pins_;
  I2cSlave &slave_;
  const DeviceFaults &faults_;
  std::string chip_;
  PinDriver sda_drv_;
  int watch_sda_ = 0, watch_scl_ = 0;
  int watch_drive_ = 0;  // while a 0 waits for the master to let go of SDA

  bool sda_ = true, scl_ = true;  // line levels as last seen
  bool own_edge_ = false;         // an SDA edge caused by our own driver
  Phase phase_ = Phase::kIdle;
  int bits_ = 0;            // bits clocked in the current byte
  std::uint8_t shift_ = 0;  // byte being received or sent
  bool acking_ = false;     // the chip acknowledges the byte just received
  bool reading_ = false;    // the transaction reads from the chip
  bool active_ = false;     // addressed since the last STOP
  bool master_acked_ = false;
  bool reported_ = false;  // misuse reported in this transaction
  std::uint64_t last_rise_ns_ = 0;
  bool have_rise_ = false;
  std::uint32_t max_hz_ = 0;  // the chip's SCL limit in this transaction (0: none)
  std::uint64_t starts_ = 0, stops_ = 0, acks_ = 0;
};

}  // namespace sim::kit
