// I2C3 with a register-file slave: set-up at 400 kHz, register reads and writes, the wire time,
// a missing device, DMA reads ending in the memory-read call-back, bad arguments; what a slave
// sees of each call on the wire (repeated starts, the master's acknowledge bits, stops, a refused
// byte); the peripheral's own flags, interrupts and clearing sequences.
#include <array>
#include <cstdio>
#include <string>

#include "mcu_fixture.h"
#include "tests/support/register_chip.h"

using namespace fx;

namespace {

using testsupport::RegisterChip;

// Shared set-up for the I2C3 tests, called from inside the firmware body. It returns void because
// ASSERT_EQ leaves a failing function with a plain return, which also means that the caller
// carries on after a failure here.
void i2c3_setup(uint32_t speed = 400000, bool full_clock = true) {
  if (full_clock)
    boot();
  else
    HAL_Init();  // APB1 stays on the 16 MHz reset clock
  __HAL_RCC_GPIOC_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  pins(GPIOA, GPIO_PIN_8, GPIO_MODE_AF_OD, GPIO_NOPULL, GPIO_AF4_I2C3);
  pins(GPIOC, GPIO_PIN_9, GPIO_MODE_AF_OD, GPIO_NOPULL, GPIO_AF4_I2C3);
  __HAL_RCC_I2C3_CLK_ENABLE();
  __HAL_RCC_DMA1_CLK_ENABLE();
  // Just the receive stream is linked here; a test that sends by DMA adds the transmit stream and
  // its interrupt itself.
  dma_stream(hdma_i2c3_rx, DMA1_Stream2, DMA_CHANNEL_3, DMA_PERIPH_TO_MEMORY);
  __HAL_LINKDMA(&hi2c3, hdmarx, hdma_i2c3_rx);
  enable_irq(DMA1_Stream2_IRQn);
  hi2c3.Instance = I2C3;
  hi2c3.Init.ClockSpeed = speed;
  hi2c3.Init.DutyCycle = I2C_DUTYCYCLE_2;
  hi2c3.Init.AddressingMode = I2C_ADDRESSINGMODE_7BIT;
  ASSERT_EQ(HAL_I2C_Init(&hi2c3), HAL_OK);
}

TEST(I2c3, RegisterWriteThenReadAt400kHzTakesItsWireTime) {
  static uint8_t got[3];
  static HAL_StatusTypeDef w, r;
  static uint64_t read_ns;
  McuBoard b([] {
    i2c3_setup();
    uint8_t v[2] = {0x0B, 0x24};
    // The library takes the 7-bit address shifted left by one, leaving bit 0 for the read/write
    // flag, while RegisterChip is given the plain 0x0E.
    w = HAL_I2C_Mem_Write(&hi2c3, 0x0E << 1, 0x0A, I2C_MEMADD_SIZE_8BIT, v, 2, 10);
    uint64_t t0 = sim::core().now_ns();
    r = HAL_I2C_Mem_Read(&hi2c3, 0x0E << 1, 0x09, I2C_MEMADD_SIZE_8BIT, got, 3, 10);
    read_ns = sim::core().now_ns() - t0;
  });
  RegisterChip mag(0x0E, 0x5A);
  b.mcu().i2c3().attach(mag);
  b.run_ms(20);
  EXPECT_EQ(b.mcu().i2c3().scl_hz(), 400000u);
  EXPECT_EQ(w, HAL_OK);
  EXPECT_EQ(r, HAL_OK);
  EXPECT_EQ(mag.regs[0x0A], 0x0B);
  EXPECT_EQ(mag.regs[0x0B], 0x24);
  // An untouched register n reads as n ^ 0x5A, so 0x09 gives 0x53. The read starts one register
  // before the written pair and so covers both old and new contents.
  EXPECT_EQ(got[0], 0x09 ^ 0x5A);
  EXPECT_EQ(got[1], 0x0B);
  EXPECT_EQ(got[2], 0x24);
  // start, address, register, repeated start, address, three data bytes (9 bits each with the
  // acknowledge), stop: 57 bit times of 2.5 us.
  EXPECT_GE(read_ns, 57 * 2500u);
  // 57 bit times are 142.5 us; the upper bound leaves 5 us for software between the bus phases.
  EXPECT_LT(read_ns, 57 * 2500u + 5 * kUs);
}

// The wire time of the library's calls at both bus speeds: a register write of two bytes (start,
// address, register, two data bytes, stop: 38 bit times) and a plain read of four (47).
TEST(I2c3, EachCallTakesTheWireTimeOfItsBitsAtTheBusSpeed) {
  for (const uint32_t speed : {100000u, 400000u}) {
    static uint32_t hz;
    static uint64_t write_ns, read_ns;
    McuBoard b([] {
      i2c3_setup(hz);
      uint8_t v[4] = {1, 2, 3, 4};
      uint64_t t0 = sim::core().now_ns();
      ASSERT_EQ(HAL_I2C_Mem_Write(&hi2c3, 0x0E << 1, 0x10, I2C_MEMADD_SIZE_8BIT, v, 2, 10), HAL_OK);
      write_ns = sim::core().now_ns() - t0;
      t0 = sim::core().now_ns();
      ASSERT_EQ(HAL_I2C_Master_Receive(&hi2c3, 0x0E << 1, v, 4, 10), HAL_OK);
      read_ns = sim::core().now_ns() - t0;
    });
    hz = speed;
    RegisterChip mag(0x0E, 0x5A);
    b.mcu().i2c3().attach(mag);
    b.run_ms(20);
    const uint64_t bit = 1'000'000'000u / speed;
    EXPECT_GE(write_ns, 38 * bit) << speed;
    EXPECT_LT(write_ns, 38 * bit + 5 * kUs) << speed;
    EXPECT_GE(read_ns, 47 * bit) << speed;
    EXPECT_LT(read_ns, 47 * bit + 5 * kUs) << speed;
  }
}

// A register chip that writes down what it saw: "SW"/"SR" for a start addressed to it (write or
// read), each written byte in hex, "A"/"N" for the master's acknowledge after each byte it read,
// "P" for the stop. With `refuse_data` it acknowledges its address but no byte written after it.
class RecordingChip : public RegisterChip {
 public:
  RecordingChip() : RegisterChip(0x0E, 0x5A) {}
  bool i2c_start(bool read) override {
    seen += read ? "SR " : "SW ";
    return RegisterChip::i2c_start(read);
  }
  bool i2c_write(uint8_t b) override {
    char t[4];
    std::snprintf(t, sizeof t, "%02X ", b);
    seen += t;
    return !refuse_data && RegisterChip::i2c_write(b);
  }
  void i2c_acknowledged(bool ack) override { seen += ack ? "A " : "N "; }
  void i2c_stop() override { seen += "P"; }
  std::string seen;
  bool refuse_data = false;
};

enum class Call { kMemRead, kMemReadDma, kMasterReceive, kMemWrite, kMasterTransmit, kReady };

struct Seen {
  const char *what;
  Call call;
  uint16_t n;  // bytes read or written
  uint16_t dev;
  bool refuse_data;
  HAL_StatusTypeDef status;
  const char *seen;
};

void PrintTo(const Seen &c, std::ostream *os) {
  *os << c.what;
}

class I2c3Wire : public ::testing::TestWithParam<Seen> {};

// Reads from register 0x09, writes to 0x0A (the bytes 0x11, 0x22, ...); the chip answers at 0x0E.
TEST_P(I2c3Wire, TheSlaveSeesTheCallAsItsRegisterSequencePutsItOnTheWire) {
  static Seen c;
  static HAL_StatusTypeDef status;
  static uint32_t error;
  static uint8_t got[8];
  static uint8_t out[8] = {0x11, 0x22, 0x33, 0x44};
  c = GetParam();
  McuBoard b([] {
    i2c3_setup();
    const auto dev = static_cast<uint16_t>(c.dev << 1);
    switch (c.call) {
      case Call::kMemRead:
        status = HAL_I2C_Mem_Read(&hi2c3, dev, 0x09, I2C_MEMADD_SIZE_8BIT, got, c.n, 10);
        break;
      case Call::kMemReadDma:
        status = HAL_I2C_Mem_Read_DMA(&hi2c3, dev, 0x09, I2C_MEMADD_SIZE_8BIT, got, c.n);
        HAL_Delay(2);
        break;
      case Call::kMasterReceive:
        status = HAL_I2C_Master_Receive(&hi2c3, dev, got, c.n, 10);
        break;
      case Call::kMemWrite:
        status = HAL_I2C_Mem_Write(&hi2c3, dev, 0x0A, I2C_MEMADD_SIZE_8BIT, out, c.n, 10);
        break;
      case Call::kMasterTransmit:
        status = HAL_I2C_Master_Transmit(&hi2c3, dev, out, c.n, 10);
        break;
      case Call::kReady:
        status = HAL_I2C_IsDeviceReady(&hi2c3, dev, 1, 10);
        break;
    }
    error = hi2c3.ErrorCode;
  });
  RecordingChip chip;
  chip.refuse_data = c.refuse_data;
  b.mcu().i2c3().attach(chip);
  b.run_ms(10);
  EXPECT_EQ(chip.seen, c.seen);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(error, c.status == HAL_OK ? HAL_I2C_ERROR_NONE : HAL_I2C_ERROR_AF);
  EXPECT_EQ(hi2c3.State, HAL_I2C_STATE_READY);
  EXPECT_FALSE(b.mcu().i2c3().busy());
  if (c.status != HAL_OK) return;
  const bool reads = c.call == Call::kMemRead || c.call == Call::kMemReadDma;
  for (int i = 0; reads && i < c.n; ++i)
    EXPECT_EQ(got[i], (0x09 + i) ^ 0x5A) << i;
  for (int i = 0; c.call == Call::kMemWrite && i < c.n; ++i)
    EXPECT_EQ(chip.regs[0x0A + i], out[i]) << i;
  EXPECT_EQ(count("i2c_mem_rx"), c.call == Call::kMemReadDma ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, I2c3Wire,
    ::testing::Values(
        // The register address, a repeated start, the bytes: all acknowledged but the last.
        Seen{"MemReadOne", Call::kMemRead, 1, 0x0E, false, HAL_OK, "SW 09 SR N P"},
        Seen{"MemReadTwo", Call::kMemRead, 2, 0x0E, false, HAL_OK, "SW 09 SR A N P"},
        Seen{"MemReadThree", Call::kMemRead, 3, 0x0E, false, HAL_OK, "SW 09 SR A A N P"},
        Seen{"MemReadFive", Call::kMemRead, 5, 0x0E, false, HAL_OK, "SW 09 SR A A A A N P"},
        Seen{"MemReadDmaOne", Call::kMemReadDma, 1, 0x0E, false, HAL_OK, "SW 09 SR N P"},
        Seen{"MemReadDmaFour", Call::kMemReadDma, 4, 0x0E, false, HAL_OK, "SW 09 SR A A A N P"},
        Seen{"MasterReceiveTwo", Call::kMasterReceive, 2, 0x0E, false, HAL_OK, "SR A N P"},
        Seen{"MemWrite", Call::kMemWrite, 3, 0x0E, false, HAL_OK, "SW 0A 11 22 33 P"},
        Seen{"MasterTransmit", Call::kMasterTransmit, 1, 0x0E, false, HAL_OK, "SW 11 P"},
        Seen{"DeviceReady", Call::kReady, 0, 0x0E, false, HAL_OK, "SW P"},
        // Failures: the chip stops at the first byte it refuses; nobody answers another address.
        Seen{"WriteRefused", Call::kMemWrite, 2, 0x0E, true, HAL_ERROR, "SW 0A P"},
        // The repeated start was asked for before the refusal came: the read address goes out.
        Seen{"RegisterAddressRefused", Call::kMemRead, 2, 0x0E, true, HAL_ERROR, "SW 09 SR P"},
        Seen{"NobodyAtTheAddress", Call::kMemRead, 2, 0x0C, false, HAL_ERROR, ""},
        Seen{"NobodyReady", Call::kReady, 0, 0x0C, false, HAL_ERROR, ""}),
    [](const ::testing::TestParamInfo<Seen> &i) { return std::string(i.param.what); });

// The peripheral driven by hand: SB and ADDR clear only by their two-register sequences, AF only
// by writing 0, and the event and error interrupts follow the flags.
TEST(I2c3, FlagsClearByTheirSequencesAndRaiseTheirInterrupts) {
  static bool sb_stays, sb_event, addr_stays, addr_cleared, af_stays, af_cleared, af_error;
  McuBoard b([] {
    i2c3_setup();
    auto wait = [](uint32_t flag) {
      while ((I2C3->SR1 & flag) == 0U) {
      }
    };
    auto pending = [](IRQn_Type n) { return sim::core().is_pending(sim::exc::kFirstIrq + n); };
    I2C3->CR2 |= I2C_CR2_ITEVTEN | I2C_CR2_ITERREN;
    // A start, then the address: SB goes only with the DR write that follows an SR1 read.
    I2C3->CR1 |= I2C_CR1_START;
    HAL_Delay(1);
    sb_event = pending(I2C3_EV_IRQn);
    I2C3->DR = 0x0E << 1;  // SR1 not read since SB came up: refused
    sb_stays = (sim::mcu().i2c3().sr1() & I2C_SR1_SB) != 0U;
    wait(I2C_SR1_SB);
    I2C3->DR = 0x0E << 1;
    wait(I2C_SR1_ADDR);
    uint32_t dr = I2C3->DR;  // not SR2: ADDR stays
    (void)dr;
    addr_stays = (sim::mcu().i2c3().sr1() & I2C_SR1_ADDR) != 0U;
    uint32_t t = I2C3->SR1;
    t = I2C3->SR2;
    (void)t;
    addr_cleared = (sim::mcu().i2c3().sr1() & I2C_SR1_ADDR) == 0U;
    // A repeated start to an address nobody answers.
    I2C3->CR1 |= I2C_CR1_START;
    wait(I2C_SR1_SB);
    I2C3->DR = 0x0C << 1;
    wait(I2C_SR1_AF);
    af_error = pending(I2C3_ER_IRQn);
    I2C3->SR1 = 0xFFFFU;  // ones leave the flags
    af_stays = (I2C3->SR1 & I2C_SR1_AF) != 0U;
    I2C3->SR1 = 0xFFFFU & ~I2C_SR1_AF;
    af_cleared = (I2C3->SR1 & I2C_SR1_AF) == 0U;
    I2C3->CR1 |= I2C_CR1_STOP;
  });
  RegisterChip mag(0x0E, 0x5A);
  b.mcu().i2c3().attach(mag);
  b.run_ms(5);
  EXPECT_TRUE(sb_event);
  EXPECT_TRUE(sb_stays);
  EXPECT_TRUE(b.mcu().diag().contains(sim::DiagKind::kMisuse, "without reading SR1 first"));
  EXPECT_TRUE(addr_stays);
  EXPECT_TRUE(addr_cleared);
  EXPECT_TRUE(af_error);
  EXPECT_TRUE(af_stays);
  EXPECT_TRUE(af_cleared);
  EXPECT_FALSE(b.mcu().i2c3().busy());
}

TEST(I2c3, AMissingDeviceGivesAnErrorWithTheAcknowledgeFailure) {
  static HAL_StatusTypeDef r;
  McuBoard b([] {
    i2c3_setup();
    uint8_t x;
    r = HAL_I2C_Mem_Read(&hi2c3, 0x0C << 1, 0x00, I2C_MEMADD_SIZE_8BIT, &x, 1, 10);
  });
  // A device does sit on the bus, at another address, so the missing acknowledge comes from the
  // address and not from an empty bus.
  RegisterChip other(0x0E, 0x5A);
  b.mcu().i2c3().attach(other);
  b.run_ms(20);
  EXPECT_EQ(r, HAL_ERROR);
  EXPECT_EQ(hi2c3.ErrorCode & HAL_I2C_ERROR_AF, HAL_I2C_ERROR_AF);
  EXPECT_EQ(hi2c3.State, HAL_I2C_STATE_READY);
}

TEST(I2c3, DmaRegisterReadEndsInTheMemoryReadCallback) {
  static uint8_t got[6];
  static HAL_StatusTypeDef r, busy;
  McuBoard b([] {
    i2c3_setup();
    r = HAL_I2C_Mem_Read_DMA(&hi2c3, 0x0E << 1, 0x03, I2C_MEMADD_SIZE_8BIT, got, 6);
    // Issued while the first transfer's data is still on the wire: six bytes of 9 bits take 135 us
    // at 400 kHz. It must be turned away without disturbing that transfer, hence the single
    // call-back below.
    busy = HAL_I2C_Mem_Read_DMA(&hi2c3, 0x0E << 1, 0x03, I2C_MEMADD_SIZE_8BIT, got, 6);
  });
  RegisterChip mag(0x0E, 0x5A);
  b.mcu().i2c3().attach(mag);
  b.run_ms(20);
  EXPECT_EQ(r, HAL_OK);
  EXPECT_EQ(busy, HAL_BUSY);
  ASSERT_EQ(count("i2c_mem_rx"), 1);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(got[i], (0x03 + i) ^ 0x5A);
  EXPECT_EQ(hi2c3.State, HAL_I2C_STATE_READY);
}

TEST(I2c3, DmaWritesAndMasterTransfersEndInTheirCallbacks) {
  // Static because DMA goes on using these buffers after the starting call returns, and the last
  // transfer finishes after the firmware body itself has ended.
  static uint8_t regs_out[2] = {0xC0, 0x24}, raw[2] = {0x50, 0x77}, back[3];
  McuBoard b([] {
    i2c3_setup();
    dma_stream(hdma_i2c3_tx, DMA1_Stream4, DMA_CHANNEL_3, DMA_MEMORY_TO_PERIPH);
    __HAL_LINKDMA(&hi2c3, hdmatx, hdma_i2c3_tx);
    enable_irq(DMA1_Stream4_IRQn);
    ASSERT_EQ(HAL_I2C_Mem_Write_DMA(&hi2c3, 0x0E << 1, 0x41, I2C_MEMADD_SIZE_8BIT, regs_out, 2),
              HAL_OK);
    // The write needs 38 bit times, 95 us, so 1 ms lets it finish. Without the wait the next call
    // would find the handle busy.
    HAL_Delay(1);
    // A plain write: register pointer 0x50, then 0x77 stored there.
    ASSERT_EQ(HAL_I2C_Master_Transmit_DMA(&hi2c3, 0x0E << 1, raw, 2), HAL_OK);
    HAL_Delay(1);
    // A plain read continues from the pointer: registers 0x51 to 0x53.
    ASSERT_EQ(HAL_I2C_Master_Receive_DMA(&hi2c3, 0x0E << 1, back, 3), HAL_OK);
  });
  RegisterChip mag(0x0E, 0x5A);
  b.mcu().i2c3().attach(mag);
  b.run_ms(20);
  EXPECT_EQ(count("i2c_mem_tx"), 1);
  EXPECT_EQ(count("i2c_master_tx"), 1);
  EXPECT_EQ(count("i2c_master_rx"), 1);
  EXPECT_EQ(mag.regs[0x41], 0xC0);
  EXPECT_EQ(mag.regs[0x42], 0x24);
  EXPECT_EQ(mag.regs[0x50], 0x77);
  // Storing 0x77 moved the register pointer from 0x50 to 0x51, so the first byte back is 0x51 ^
  // 0x5A = 0x0B.
  EXPECT_EQ(back[0], 0x51 ^ 0x5A);
  EXPECT_EQ(back[2], 0x53 ^ 0x5A);
}

TEST(I2c3, ASlowerSlaveDoesNotAnswerAFastBus) {
  static HAL_StatusTypeDef fast, slow;
  class SlowSlave : public RegisterChip {
   public:
    SlowSlave() : RegisterChip(0x77, 0x5A) {}
    // The slave's speed limit is the one thing changed from the plain register chip.
    uint32_t i2c_max_hz() const override { return 100000; }
  };
  McuBoard b([] {
    i2c3_setup(400000);
    uint8_t x;
    fast = HAL_I2C_Master_Receive(&hi2c3, 0x77 << 1, &x, 1, 10);
    // Back to the reset state, so that the second HAL_I2C_Init starts as on a fresh handle.
    // Address and slave stay the same, which leaves the bus speed as the reason for the different
    // results.
    hi2c3.State = HAL_I2C_STATE_RESET;
    hi2c3.Init.ClockSpeed = 100000;
    ASSERT_EQ(HAL_I2C_Init(&hi2c3), HAL_OK);
    slow = HAL_I2C_Master_Receive(&hi2c3, 0x77 << 1, &x, 1, 10);
  });
  SlowSlave s;
  b.mcu().i2c3().attach(s);
  b.run_ms(20);
  EXPECT_EQ(fast, HAL_ERROR);
  EXPECT_EQ(slow, HAL_OK);
}

// The divider rounds up, so the bus never runs above the speed asked for, also where the APB1
// clock is no whole multiple of it (16 MHz for 400 kHz would give 410 kHz rounded down).
TEST(I2c3, TheBusClockNeverExceedsTheRequestedSpeed) {
  static HAL_StatusTypeDef r;
  static uint32_t scl[3];
  static const uint32_t speeds[3] = {400000, 300000, 90000};
  McuBoard b([] {
    for (int i = 0; i < 3; ++i) {
      hi2c3.State = HAL_I2C_STATE_RESET;
      // With APB1 at 16 MHz, 400 kHz needs 16000 / (3 * 400) = 13.3, rounded up to 14, which gives
      // about 381 kHz. 300 kHz gives 18 and about 296 kHz.
      i2c3_setup(speeds[i], false);
      scl[i] = sim::mcu().i2c3().scl_hz();
    }
    uint8_t x;
    hi2c3.State = HAL_I2C_STATE_RESET;
    // The loop left the bus at 90 kHz, so 400 kHz is set again before the read. A divider of 13
    // would run at 410 kHz, too fast for this slave to answer.
    i2c3_setup(400000, false);
    r = HAL_I2C_Master_Receive(&hi2c3, 0x0E << 1, &x, 1, 10);
  });
  RegisterChip mag(0x0E, 0x5A);  // follows up to 400 kHz
  b.mcu().i2c3().attach(mag);
  b.run_ms(20);
  for (int i = 0; i < 3; ++i) {
    EXPECT_LE(scl[i], speeds[i]) << speeds[i];
    // The lower bound keeps a needlessly large divider from passing: for 400 kHz the result must
    // lie above 360 kHz.
    EXPECT_GT(scl[i], speeds[i] * 9 / 10) << speeds[i];
  }
  EXPECT_EQ(r, HAL_OK);
}

TEST(I2c3, BadArgumentsAreRefused) {
  static HAL_StatusTypeDef speed, size0, memsize, unknown;
  McuBoard b([] {
    i2c3_setup();
    static I2C_HandleTypeDef bad;
    // A second handle on the same peripheral, so a refused set-up that still wrote registers would
    // show in the bus clock checked at the end.
    bad.Instance = I2C3;
    bad.Init = hi2c3.Init;
    bad.Init.ClockSpeed = 1000000;
    speed = HAL_I2C_Init(&bad);
    uint8_t x;
    size0 = HAL_I2C_Mem_Read(&hi2c3, 0x1C, 0, I2C_MEMADD_SIZE_8BIT, &x, 0, 10);
    // 3 is none of the defined register address sizes.
    memsize = HAL_I2C_Mem_Read(&hi2c3, 0x1C, 0, 3, &x, 1, 10);
    static I2C_HandleTypeDef other;
    other.Instance = reinterpret_cast<I2C_TypeDef *>(&hspi1);
    unknown = HAL_I2C_Init(&other);
  });
  b.run_ms(10);
  EXPECT_EQ(speed, HAL_ERROR);
  EXPECT_EQ(size0, HAL_ERROR);
  EXPECT_EQ(memsize, HAL_ERROR);
  EXPECT_EQ(unknown, HAL_ERROR);
  EXPECT_EQ(b.mcu().i2c3().scl_hz(), 400000u);  // the running set-up is untouched
}

}  // namespace
