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
#include "sim/mcu/register_table.h"
#include "sim/mcu/soc.h"

namespace sim {

class Mcu;

// ---- Register table (reference manual values); a register's id is its word in the block.
inline constexpr RegisterInfo kI2cRegisters[] = {
    // Enable, acknowledge and software reset; START and STOP are left to the library's
    // transaction (reported when written), the SMBus features are kept only.
    {"CR1", 0x00, 0, 0x0000BFFB, 0x00008401},
    {"CR2", 0x04, 0, 0x00001F3F, 0x0000003F},  // the clock frequency; interrupts: not modelled
    {"OAR1", 0x08, 0, 0x0000C3FF, 0},          // slave mode: not modelled
    {"OAR2", 0x0C, 0, 0x000000FF, 0},
    // The byte traffic is the library's transaction (I2c::begin), not these registers.
    {"DR", 0x10, 0, 0x000000FF, 0, false},
    {"SR1", 0x14, 0, 0x0000DF00, 0, false},
    {"SR2", 0x18, 0, 0, 0},  // BUSY and MSL while a transaction runs
    {"CCR", 0x1C, 0, 0x0000CFFF, 0x0000CFFF},
    {"TRISE", 0x20, 0x00000002, 0x0000003F, 0},
    {"FLTR", 0x24, 0, 0x0000001F, 0},
};
inline constexpr RegisterTable kI2cTable = make_register_table("I2C", kI2cRegisters);
static_assert(kI2cTable.well_formed());

namespace i2c {
inline constexpr unsigned kCr1 = kI2cTable.word("CR1"), kCr2 = kI2cTable.word("CR2"),
                          kOar1 = kI2cTable.word("OAR1"), kOar2 = kI2cTable.word("OAR2"),
                          kDr = kI2cTable.word("DR"), kSr1 = kI2cTable.word("SR1"),
                          kSr2 = kI2cTable.word("SR2"), kCcr = kI2cTable.word("CCR"),
                          kTrise = kI2cTable.word("TRISE"), kFltr = kI2cTable.word("FLTR");
namespace cr1 {
inline constexpr Field kPe{0}, kSmbus{1}, kSmbtype{3}, kEnarp{4}, kEnpec{5}, kEngc{6},
    kNostretch{7}, kStart{8}, kStop{9}, kAck{10}, kPos{11}, kPec{12}, kAlert{13}, kSwrst{15};
}
namespace cr2 {
inline constexpr Field kFreq{0, 6}, kIterren{8}, kItevten{9}, kItbufen{10}, kDmaen{11}, kLast{12};
}
namespace sr2 {
inline constexpr Field kMsl{0}, kBusy{1};
}
namespace ccr {
inline constexpr Field kCcr{0, 12}, kDuty{14}, kFs{15};
}
}  // namespace i2c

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
  bool enabled() const { return i2c::cr1::kPe.in(cr1_); }
  std::uint32_t scl_hz() const;  // configured SCL frequency, 0 when unconfigured
  std::uint64_t bit_ns() const;  // one SCL period

 private:
  I2cResult execute(const I2cTransaction &t);
  void finish();

  Mcu &mcu_;
  const SocWiring &w_;
  std::uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, ccr_ = 0,
                trise_ = kI2cTable[i2c::kTrise].reset, fltr_ = 0;
  bool busy_ = false;
  // The transaction on the wire and its completion; it reaches the slaves when it ends.
  I2cTransaction pending_;
  std::function<void(I2cResult)> pending_done_;
  Event transfer_;
  std::vector<I2cSlave *> slaves_;
};

}  // namespace sim
