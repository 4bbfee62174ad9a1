// The bit-banged bus at its pins on the simulated board: what a byte puts on SDA against SCL,
// how many samples the acknowledge wait takes, and the answer bit after a byte read. The device
// on the other end is imitated here by an open-drain driver on PF0, with the barometer left off
// the board.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BarometerDriver/iic.h"
#include "BarometerDriver/spl06.h"
#include "bsp/time.h"
#include "cmsis_os2.h"
#include "sim/devices/kit/i2c_pin_slave.h"
#include "sim/mcu/core.h"
#include "sim/mcu/costs.h"
#include "sim/mcu/gpio.h"
#include "sim/mcu/mcu.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::ThreadBoard;
using sim::PinDriver;

constexpr sim::Pin kSda = sim::PF(0);
constexpr sim::Pin kScl = sim::PF(1);

struct Edge {
  bool is_scl;
  bool level;
};

// Every level change of the two lines, in order.
class LineLog {
 public:
  explicit LineLog(sim::Mcu &mcu) : gpio_(mcu.gpio()) {
    handles_[0] = gpio_.watch(kSda, [this](sim::Pin, bool lv) { edges.push_back({false, lv}); });
    handles_[1] = gpio_.watch(kScl, [this](sim::Pin, bool lv) { edges.push_back({true, lv}); });
  }
  ~LineLog() {
    gpio_.unwatch(handles_[0]);
    gpio_.unwatch(handles_[1]);
  }
  LineLog(const LineLog &) = delete;
  LineLog &operator=(const LineLog &) = delete;

  // SDA at each SCL rising edge from `from` on; false in `stable` if SDA moved before SCL fell.
  std::vector<int> sda_at_clocks(size_t from, bool *stable) const {
    std::vector<int> bits;
    bool sda = sda_before(from), scl_high = false;
    *stable = true;
    for (size_t i = from; i < edges.size(); ++i) {
      const Edge &e = edges[i];
      if (e.is_scl) {
        scl_high = e.level;
        if (e.level) bits.push_back(sda ? 1 : 0);
      } else {
        if (scl_high && !bits.empty()) *stable = false;
        sda = e.level;
      }
    }
    return bits;
  }

  std::vector<Edge> edges;
  bool sda_start = false;

 private:
  bool sda_before(size_t from) const {
    bool sda = sda_start;
    for (size_t i = 0; i < from; ++i)
      if (!edges[i].is_scl) sda = edges[i].level;
    return sda;
  }
  sim::Gpio &gpio_;
  int handles_[2] = {0, 0};
};

TEST(BitBangedBus, SendingTheWriteAddressPutsItsBitsOnSdaEachStableWhileSclIsHigh) {
  ThreadBoard b(fwtest::without_barometer());
  std::unique_ptr<LineLog> log;
  ASSERT_TRUE(b.run([&] {
    IIC_Start();
    log = std::make_unique<LineLog>(b.mcu());
    log->sda_start = b.mcu().gpio().level(kSda);
    IIC_Send_Byte(0xEE);
  }));
  bool stable = false;
  const std::vector<int> bits = log->sda_at_clocks(0, &stable);
  EXPECT_EQ(bits, (std::vector<int>{1, 1, 1, 0, 1, 1, 1, 0}));
  EXPECT_TRUE(stable);
  EXPECT_FALSE(b.mcu().gpio().level(kScl)) << "a byte ends with the clock low";
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
}

TEST(BitBangedBus, StartAndStopChangeSdaOnlyWhileSclIsHigh) {
  ThreadBoard b(fwtest::without_barometer());
  std::unique_ptr<LineLog> log;
  bool sda_after_stop = false, scl_after_stop = false;
  ASSERT_TRUE(b.run([&] {
    log = std::make_unique<LineLog>(b.mcu());
    IIC_Start();
    IIC_Stop();
    sda_after_stop = b.mcu().gpio().level(kSda);
    scl_after_stop = b.mcu().gpio().level(kScl);
  }));
  // From both lines low (bring-up): SDA up, SCL up, SDA down (start), SCL down; then SCL up,
  // SDA up (stop).
  const std::vector<Edge> want = {{false, true}, {true, true}, {false, false},
                                  {true, false}, {true, true}, {false, true}};
  ASSERT_EQ(log->edges.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(log->edges[i].is_scl, want[i].is_scl) << i;
    EXPECT_EQ(log->edges[i].level, want[i].level) << i;
  }
  EXPECT_TRUE(sda_after_stop);
  EXPECT_TRUE(scl_after_stop);
}

// A device that pulls SDA low for one window of `width` cycles, starting `offset` cycles after
// SCL next rises, and only while the master listens.
class PulsingDevice {
 public:
  PulsingDevice(sim::Mcu &mcu, sim::Cycles offset, sim::Cycles width)
      : mcu_(mcu), sda_(mcu, kSda, PinDriver::Kind::kOpenDrain) {
    handle_ = mcu.gpio().watch(kScl, [this, offset, width](sim::Pin, bool lv) {
      if (!lv || armed_ == false) return;
      armed_ = false;
      events_[0] = sim::core().schedule_in(offset, [this] {
        if (mcu_.gpio().mcu_drive(kSda) == sim::Drive::kNone) sda_.set(false);
      });
      events_[1] = sim::core().schedule_in(offset + width, [this] { sda_.set(true); });
    });
  }
  ~PulsingDevice() {
    mcu_.gpio().unwatch(handle_);
    for (sim::Core::EventId e : events_)
      sim::core().cancel(e);
  }
  PulsingDevice(const PulsingDevice &) = delete;
  PulsingDevice &operator=(const PulsingDevice &) = delete;

 private:
  sim::Mcu &mcu_;
  PinDriver sda_;
  int handle_ = 0;
  bool armed_ = true;
  sim::Core::EventId events_[2] = {0, 0};
};

TEST(BitBangedBus, AcknowledgeWaitTakesOneHundredAndOneBackToBackSamples) {
  // One sample is one library call; windows of exactly that length laid edge to edge over the
  // whole clock-high phase each catch exactly one sample, so the windows that produce an
  // acknowledge count the samples.
  constexpr sim::Cycles kSample = sim::cost::kHalCall;
  ThreadBoard b(fwtest::without_barometer());
  int acknowledged = 0, missing_with_lines_high = 0, acked_with_scl_low = 0, tries = 0;
  ASSERT_TRUE(b.run(
      [&] {
        for (sim::Cycles offset = 0; offset < 4000; offset += kSample, ++tries) {
          osDelay(1);  // a fresh tick: no tick interrupt inside the sampling
          IIC_Start();
          PulsingDevice dev(b.mcu(), offset, kSample);
          if (IIC_Wait_Ack() == 0u) {
            ++acknowledged;
            if (!b.mcu().gpio().level(kScl)) ++acked_with_scl_low;
            IIC_Stop();
          } else if (b.mcu().gpio().level(kSda) && b.mcu().gpio().level(kScl)) {
            ++missing_with_lines_high;
          }
        }
      },
      2000 * fwtest::kMs));
  EXPECT_EQ(acknowledged, 101);
  EXPECT_EQ(acked_with_scl_low, acknowledged);
  EXPECT_EQ(missing_with_lines_high, tries - acknowledged);
  // The one window that opens just after the last sample has its pull land in the same instant
  // the master takes SDA back for the stop: that single collision is the imitation's, not the
  // master's. Anything more is.
  EXPECT_LE(b.mcu().diag().count(sim::DiagKind::kMisuse), 1u);
  for (const auto &d : b.mcu().diag().all())
    EXPECT_EQ(d.text, "PF0 is driven high and low at once (short circuit)");
}

TEST(BitBangedBus, WithNoDeviceTheAcknowledgeWaitGivesOneAndLeavesBothLinesHigh) {
  ThreadBoard b(fwtest::without_barometer());
  uint8_t result = 0;
  bool sda = false, scl = false;
  ASSERT_TRUE(b.run([&] {
    IIC_Start();
    IIC_Send_Byte(0xEE);
    result = IIC_Wait_Ack();
    sda = b.mcu().gpio().level(kSda);
    scl = b.mcu().gpio().level(kScl);
  }));
  EXPECT_EQ(result, 1u);
  EXPECT_TRUE(sda);
  EXPECT_TRUE(scl);
}

// A device sending one byte: each bit goes on SDA while SCL is low, most significant first, and
// the line is released for the ninth clock, which belongs to the master.
class SendingDevice {
 public:
  SendingDevice(sim::Mcu &mcu, uint8_t byte)
      : mcu_(mcu), sda_(mcu, kSda, PinDriver::Kind::kOpenDrain), byte_(byte) {
    put(7);
    handle_ = mcu.gpio().watch(kScl, [this](sim::Pin, bool lv) {
      if (lv) return;
      ++falls_;
      if (falls_ < 8) {
        put(7 - falls_);
      } else {
        sda_.set(true);
      }
    });
  }
  ~SendingDevice() { mcu_.gpio().unwatch(handle_); }
  SendingDevice(const SendingDevice &) = delete;
  SendingDevice &operator=(const SendingDevice &) = delete;

 private:
  void put(int bit) { sda_.set(((byte_ >> bit) & 1u) != 0u); }
  sim::Mcu &mcu_;
  PinDriver sda_;
  uint8_t byte_;
  int falls_ = 0;
  int handle_ = 0;
};

TEST(BitBangedBus, ReadByteTakesBitsMostSignificantFirstAndAnswersOnTheNinthClock) {
  struct Case {
    unsigned char ack;
    int ninth_bit;  // SDA during the ninth clock
  };
  const Case cases[] = {{0, 1}, {1, 0}};
  ThreadBoard b(fwtest::without_barometer());
  struct Seen {
    uint8_t value = 0;
    std::vector<int> bits;
    bool stable = false;
    bool sda_latch_high = false;
  };
  Seen seen[2];
  ASSERT_TRUE(b.run([&] {
    for (int n = 0; n < 2; ++n) {
      IIC_Start();  // leaves SCL low, as an acknowledged address does
      // The log watches first, so it sees each clock edge before the device's answer to it.
      LineLog log(b.mcu());
      log.sda_start = b.mcu().gpio().level(kSda);
      SendingDevice dev(b.mcu(), 0xA5);
      seen[n].value = IIC_Read_Byte(cases[n].ack);
      seen[n].sda_latch_high = (b.mcu().gpio().read_odr(5) & 0x0001u) != 0u;
      seen[n].bits = log.sda_at_clocks(0, &seen[n].stable);
      IIC_Stop();
    }
  }));
  for (int n = 0; n < 2; ++n) {
    const Case &c = cases[n];
    EXPECT_EQ(seen[n].value, 0xA5) << "ack " << int{c.ack};
    ASSERT_EQ(seen[n].bits.size(), 9u) << "ack " << int{c.ack};
    EXPECT_EQ(seen[n].bits[8], c.ninth_bit) << "ack " << int{c.ack};
    EXPECT_TRUE(seen[n].stable) << "ack " << int{c.ack};
    EXPECT_TRUE(seen[n].sda_latch_high) << "ack " << int{c.ack};
  }
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
}

}  // namespace

namespace {

TEST(BitBangedBus, RegisterTransactionsHoldTheirProgrammedDelaysPlusTheCallOverhead) {
  // With nothing on the bus: 206 us of delays per read, 166 us per write, six reads per update.
  ThreadBoard b(fwtest::without_barometer());
  uint64_t read_us = 0, write_us = 0, update_us = 0;
  ASSERT_TRUE(b.run([&] {
    osDelay(1);
    uint64_t t0 = BSP_TIME_Get_us();
    spl06_read_reg(0x0D);
    read_us = BSP_TIME_Get_us() - t0;
    osDelay(1);
    t0 = BSP_TIME_Get_us();
    // Acknowledged by nobody: aborted after the address, so time the full one by its parts.
    IIC_Start();
    IIC_Send_Byte(0xEE);
    IIC_Send_Byte(0x0C);
    IIC_Send_Byte(0x89);
    IIC_Stop();
    write_us = BSP_TIME_Get_us() - t0;
    osDelay(1);
    int32_t t = 0, p = 0;
    t0 = BSP_TIME_Get_us();
    SPL06_Update(&t, &p);
    update_us = BSP_TIME_Get_us() - t0;
  }));
  std::printf("register read %llu us, write without acknowledges %llu us, update %llu us\n",
              static_cast<unsigned long long>(read_us), static_cast<unsigned long long>(write_us),
              static_cast<unsigned long long>(update_us));
  // Each unanswered acknowledge wait adds its 101 samples and a stop (about 20 us) on top.
  EXPECT_GE(read_us, 206u + 3 * 20);
  EXPECT_GE(write_us, 8u + 3 * 48 + 8);
  EXPECT_GE(update_us, 6 * (206u + 3 * 20));
}

// A chip at the pins hears the master's acknowledge bit after each byte it gave: the bus's read of
// two bytes, the first acknowledged and the last not, reaches it as the library's I2C3 reaches
// its chips.
TEST(BitBangedBus, AChipHearsTheMastersAcknowledgeAfterEachByteItGave) {
  class Chip : public sim::I2cSlave {
   public:
    std::uint8_t i2c_address() const override { return 0x77; }
    bool i2c_start(bool read) override {
      seen += read ? "SR " : "SW ";
      return true;
    }
    bool i2c_write(std::uint8_t) override { return true; }
    std::uint8_t i2c_read() override { return 0x5A; }
    void i2c_acknowledged(bool ack) override { seen += ack ? "A " : "N "; }
    void i2c_stop() override { seen += "P"; }
    std::string seen;
  };
  ThreadBoard b(fwtest::without_barometer());
  Chip chip;
  sim::kit::DeviceFaults faults;
  sim::kit::I2cPinSlave at_pins(b.mcu(), {kSda, kScl}, chip, faults, "test chip");
  at_pins.reset();
  uint8_t first = 0, last = 0;
  ASSERT_TRUE(b.run([&] {
    IIC_Start();
    IIC_Send_Byte(0x77 << 1 | 1);
    IIC_Wait_Ack();
    first = IIC_Read_Byte(1);
    last = IIC_Read_Byte(0);
    IIC_Stop();
  }));
  EXPECT_EQ(chip.seen, "SR A N P");
  EXPECT_EQ(first, 0x5A);
  EXPECT_EQ(last, 0x5A);
}

}  // namespace
