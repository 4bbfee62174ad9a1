// An I2C peripheral (the board's I2C3, configured from its row of the SoC table), master mode at
// register level. Software drives it as on the chip: CR1 START gives a start condition and SB, the
// address written to DR goes out and ends in ADDR (acknowledged) or AF (not), data bytes move
// between DR and the shift register with TXE, RXNE and BTF, CR1 ACK/POS and CR2 LAST decide the
// master's acknowledge bits, CR1 STOP ends the transfer. Each start, byte (with its acknowledge
// bit) and stop takes its wire time at the SCL frequency (from CCR and PCLK1); a slave sees each
// byte when it ends. The DMA requests follow TXE and RXNE while CR2 DMAEN is set, and the event
// and error interrupts follow their flags.
#pragma once

#include <cstdint>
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
    // Enable, start and stop, acknowledge control and software reset; the SMBus, general-call
    // and clock-stretching bits (slave or SMBus matters) are kept only.
    {"CR1", 0x00, 0, 0x0000BFFB, 0x00008F01},
    {"CR2", 0x04, 0, 0x00001F3F, 0x00001F3F},  // clock frequency, interrupts, DMA and LAST
    {"OAR1", 0x08, 0, 0x0000C3FF, 0},          // slave mode: not modelled
    {"OAR2", 0x0C, 0, 0x000000FF, 0},
    {"DR", 0x10, 0, 0x000000FF, 0x000000FF},
    {"SR1", 0x14, 0, 0x0000DF00, 0x00000F00},  // the error flags clear by writing 0
    {"SR2", 0x18, 0, 0, 0},                    // MSL, BUSY, TRA; reading it clears ADDR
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
namespace sr1 {
inline constexpr Field kSb{0}, kAddr{1}, kBtf{2}, kAdd10{3}, kStopf{4}, kRxne{6}, kTxe{7}, kBerr{8},
    kArlo{9}, kAf{10}, kOvr{11}, kPecerr{12}, kTimeout{14}, kSmbalert{15};
}
namespace sr2 {
inline constexpr Field kMsl{0}, kBusy{1}, kTra{2};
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
  // The master's acknowledge bit after the byte i2c_read() gave (false: not acknowledged, the
  // last byte it takes).
  virtual void i2c_acknowledged(bool ack) { (void)ack; }
  virtual void i2c_stop() {}
};

class I2c final : public Peripheral {
 public:
  I2c(Mcu &mcu, const SocWiring &wiring);
  void reset() override;
  void dma_ready(DmaRequest r) override;
  std::uint32_t read_register(unsigned id) override;
  void write_register(unsigned id, std::uint32_t value) override;
  std::uint32_t peek_register(unsigned id) override;  // without the clearing sequences

  void attach(I2cSlave &slave);
  void detach(I2cSlave &slave);

  // ---- view for tests
  bool busy() const { return busy_; }  // the bus is taken (SR2 BUSY)
  bool clock_on() const;
  bool enabled() const { return i2c::cr1::kPe.in(cr1_); }
  std::uint32_t scl_hz() const;  // configured SCL frequency, 0 when unconfigured
  std::uint64_t bit_ns() const;  // one SCL period
  std::uint32_t sr1() const;
  std::uint32_t sr2() const;

 private:
  // What the wire carries now; kIdle while the master waits for software (or holds nothing).
  enum class Wire : std::uint8_t { kIdle, kStart, kAddress, kTx, kRx, kStop };
  // Where the master is in its transfer.
  enum class Phase : std::uint8_t { kNone, kAddress, kData, kFailed };

  void on_wire(Wire w, unsigned bit_times);
  void wire_done();
  void address_done();
  void tx_done();
  void rx_done();
  void advance();  // the next thing on the wire, when the wire is free
  void dr_emptied();
  void service_dma();
  void update_irq();
  void abandon();  // communication state back to idle; the slaves hear nothing of it
  // The slave that would take `address` (7-bit): routed pins, its address and SCL limit.
  I2cSlave *answering(std::uint8_t address);
  bool master() const { return phase_ != Phase::kNone; }
  bool transmitting_data() const { return phase_ == Phase::kData && tra_ && !addr_; }

  Mcu &mcu_;
  const SocWiring &w_;
  std::uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, ccr_ = 0,
                trise_ = kI2cTable[i2c::kTrise].reset, fltr_ = 0;
  // Status: the latched flags; TXE and BTF follow from the data path's state.
  bool sb_ = false, addr_ = false, af_ = false, rxne_ = false, busy_ = false, tra_ = false;
  // SR1 was read while SB (or ADDR) was set: the second half of its clearing sequence may come.
  bool sb_seen_ = false, addr_seen_ = false;
  Phase phase_ = Phase::kNone;
  Wire wire_ = Wire::kIdle;
  std::uint8_t dr_ = 0;       // DR: the byte to send or the byte received
  bool dr_full_ = false;      // transmitting: DR holds a byte the shift register has not taken
  std::uint8_t shift_ = 0;    // the byte on the wire, or a received one waiting for DR
  bool shift_full_ = false;   // receiving: a byte waits in the shift register (BTF)
  bool sent_one_ = false;     // transmitting: a data byte has ended since the address
  bool more_ = false;         // receiving: the slave goes on sending (the last byte was acked)
  bool ack_latched_ = false;  // POS: the acknowledge of the byte being received, taken at its start
  bool eot1_ = false;         // the receive stream took its last-but-one byte
  I2cSlave *slave_ = nullptr;  // the slave that acknowledged its address, until the stop
  Event wire_event_;
  std::vector<I2cSlave *> slaves_;
};

}  // namespace sim
