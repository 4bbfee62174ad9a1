// An I2C peripheral (the board's I2C3, configured from its row of the SoC table), master mode,
// modelled per transaction: start, address, data bytes with their acknowledge
// bits, optional repeated start and read, stop. A transaction takes its wire time at the
// configured SCL frequency (from CCR and PCLK1) and reaches the slaves when it ends; read bytes
// go to the caller's buffer or to the receive DMA stream.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/mcu/core.h"
#include "sim/mcu/event.h"
#include "sim/mcu/peripheral.h"
#include "sim/mcu/reg.h"
#include "sim/mcu/soc.h"

namespace sim {

class Mcu;

// Device side of the I2C bus.
class I2cSlave {
 public:
  virtual ~I2cSlave() = default;
  virtual std::uint8_t i2c_address() const = 0;  // 7-bit
  // Highest SCL frequency the chip follows; a faster bus gets no acknowledge.
  virtual std::uint32_t i2c_max_hz() const { return 400'000; }
  // The address matched: return true to acknowledge.
  virtual bool i2c_start(bool read) = 0;
  virtual bool i2c_write(std::uint8_t byte) = 0;  // true = acknowledge
  virtual std::uint8_t i2c_read() = 0;            // the master acknowledges all but the last
  virtual void i2c_stop() {}
};

enum class I2cResult : std::uint8_t { kOk, kAddressNack, kDataNack, kBusError };

struct I2cTransaction {
  std::uint8_t address = 0;  // 7-bit
  std::vector<std::uint8_t> write;
  std::uint16_t read_count = 0;
  std::uint8_t *read_into = nullptr;  // null: read bytes go to the receive DMA stream
  // Bytes the transmit DMA stream supplies after `write` (0: none).
  std::uint16_t write_from_dma = 0;
};

class I2c final : public Peripheral {
 public:
  I2c(Mcu &mcu, const SocWiring &wiring);
  void reset() override;
  std::uint32_t read_register(unsigned id) override;
  void write_register(unsigned id, std::uint32_t value) override;

  void attach(I2cSlave &slave);
  void detach(I2cSlave &slave);

  // Starts a transaction; `done` runs (from an event) when it ends. False if one is running or
  // the peripheral is off. A software reset (CR1 SWRST) before the end abandons it: the slaves
  // never see it and `done` never runs.
  bool begin(I2cTransaction t, std::function<void(I2cResult)> done);
  bool busy() const { return busy_; }
  bool clock_on() const;
  bool enabled() const { return (cr1_ & 1u) != 0; }
  std::uint32_t scl_hz() const;  // configured SCL frequency, 0 when unconfigured
  std::uint64_t bit_ns() const;  // one SCL period

 private:
  I2cResult execute(const I2cTransaction &t);
  void finish();

  Mcu &mcu_;
  const SocWiring &w_;
  std::uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, ccr_ = 0, trise_ = 2, fltr_ = 0;
  bool busy_ = false;
  // The transaction on the wire and its completion; it reaches the slaves when it ends.
  I2cTransaction pending_;
  std::function<void(I2cResult)> pending_done_;
  Event transfer_;
  std::vector<I2cSlave *> slaves_;
};

}  // namespace sim
