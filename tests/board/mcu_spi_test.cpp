// SPI1 master with slaves on chip-select pins: the mode a slave follows, bit rate, blocking and
// DMA transfers with their call-backs, busy and bad-argument results, time-out, clock gating.
#include "mcu_fixture.h"
#include "sim/mcu/costs.h"

using namespace fx;

namespace {

// A slave that follows one SPI mode only, records what it receives and answers from a script.
class ScriptSlave : public sim::SpiSlave {
 public:
  // Bit n of the mask stands for SPI mode n: 1u << 3 accepts only mode 3, clock idle high and
  // sampling on the second edge.
  explicit ScriptSlave(unsigned modes) : modes_(modes) {}
  unsigned spi_modes() const override { return modes_; }
  void spi_select() override { ++selects; }
  std::uint8_t spi_exchange(std::uint8_t mosi) override {
    got.push_back(mosi);
    // The answer does not depend on the byte received. The position wraps and is not rewound by a
    // new select, so a fifth byte gets 0xA5 again; an empty reply would make the modulo divide by
    // zero.
    std::uint8_t r = reply[next_ % reply.size()];
    ++next_;
    return r;
  }
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> reply = {0xA5, 0x3C, 0x0F, 0xF0};
  int selects = 0;

 private:
  unsigned modes_;
  std::size_t next_ = 0;
};

// SPI1 as the board has it, with the polarity and phase given.
void spi_setup(uint32_t cpol, uint32_t cpha, bool dma) {
  boot();
  spi1_pins();
  if (dma) {
    // The DMA2 clock comes first because the stream set-up writes DMA2 registers. Both directions
    // are linked to hspi1, and both stream interrupts are enabled because transfer completion
    // reaches the HAL through them.
    __HAL_RCC_DMA2_CLK_ENABLE();
    dma_stream(hdma_spi1_rx, DMA2_Stream2, DMA_CHANNEL_3, DMA_PERIPH_TO_MEMORY);
    dma_stream(hdma_spi1_tx, DMA2_Stream3, DMA_CHANNEL_3, DMA_MEMORY_TO_PERIPH);
    __HAL_LINKDMA(&hspi1, hdmarx, hdma_spi1_rx);
    __HAL_LINKDMA(&hspi1, hdmatx, hdma_spi1_tx);
    enable_irq(DMA2_Stream2_IRQn);
    enable_irq(DMA2_Stream3_IRQn);
  }
  spi1_master(cpol, cpha);
}

// The last member says whether the bytes are expected to arrive intact, in both directions, with
// this polarity and phase.
struct ModeCase {
  uint32_t cpol, cpha;
  bool correct;
};
void PrintTo(const ModeCase &c, std::ostream *os) {
  *os << "CPOL " << c.cpol << " CPHA " << c.cpha;
}

class SlaveMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SlaveMode, AMode3SlaveExchangesCorrectBytesOnlyWithAMode3Master) {
  static ModeCase c;
  c = GetParam();
  static uint8_t rx[4];
  static HAL_StatusTypeDef r;
  McuBoard b([] {
    spi_setup(c.cpol, c.cpha, false);
    uint8_t tx[4] = {0x80, 0x12, 0x34, 0x56};
    // Chip select is driven by software on PA4 and stays low for all four bytes, which is why the
    // slave counts a single select.
    HAL_GPIO_WritePin(GPIOA, GPIO_PIN_4, GPIO_PIN_RESET);
    r = HAL_SPI_TransmitReceive(&hspi1, tx, rx, 4, 20);
    HAL_GPIO_WritePin(GPIOA, GPIO_PIN_4, GPIO_PIN_SET);
  });
  ScriptSlave slave(1u << 3);
  // The slave is attached before the run, because the firmware lambda does its transfers during
  // run_ms and not in the board's constructor.
  b.mcu().spi1().attach(slave, sim::PA(4));
  b.run_ms(10);
  ASSERT_EQ(r, HAL_OK);
  // A mode mismatch does not lose bytes: four are exchanged in every case, and only their values
  // differ.
  ASSERT_EQ(slave.got.size(), 4u);
  std::vector<uint8_t> sent = {0x80, 0x12, 0x34, 0x56};
  std::vector<uint8_t> answer(rx, rx + 4);
  EXPECT_EQ(slave.got == sent, c.correct);
  EXPECT_EQ(answer == slave.reply, c.correct);
  EXPECT_EQ(slave.selects, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, SlaveMode,
                         ::testing::Values(ModeCase{SPI_POLARITY_HIGH, SPI_PHASE_2EDGE, true},
                                           ModeCase{SPI_POLARITY_LOW, SPI_PHASE_1EDGE, false},
                                           ModeCase{SPI_POLARITY_LOW, SPI_PHASE_2EDGE, false},
                                           ModeCase{SPI_POLARITY_HIGH, SPI_PHASE_1EDGE, false}));

TEST(Spi1, ASlaveClockedAboveItsLimitGetsGarbledBytes) {
  static uint8_t rx[2];
  class Slow : public ScriptSlave {
   public:
    // Accepts mode 3, the mode the master uses, so the clock rate is the only reason left for a
    // garbled byte.
    Slow() : ScriptSlave(1u << 3) {}
    uint32_t spi_max_hz() const override { return 10000000; }
  };
  McuBoard b([] {
    spi_setup(SPI_POLARITY_HIGH, SPI_PHASE_2EDGE, false);
    uint8_t tx[2] = {0x80, 0x12};
    HAL_GPIO_WritePin(GPIOA, GPIO_PIN_4, GPIO_PIN_RESET);
    HAL_SPI_TransmitReceive(&hspi1, tx, rx, 2, 20);  // 5.25 MHz: fine
    // The peripheral is disabled before its prescaler changes, as the rate must not change while
    // it is running; the next HAL transfer enables it again. The 84 MHz bus clock divided by 16
    // gives 5.25 MHz, and divided by 4 gives 21 MHz, above the slave's 10 MHz limit.
    hspi1.Instance->CR1 &= ~SPI_CR1_SPE;
    MODIFY_REG(hspi1.Instance->CR1, SPI_CR1_BR, SPI_BAUDRATEPRESCALER_4);  // 21 MHz: too fast
    HAL_SPI_TransmitReceive(&hspi1, tx, rx, 2, 20);
  });
  Slow slave;
  b.mcu().spi1().attach(slave, sim::PA(4));
  b.run_ms(10);
  ASSERT_EQ(slave.got.size(), 4u);
  EXPECT_EQ(slave.got[0], 0x80);
  EXPECT_EQ(slave.got[1], 0x12);
  EXPECT_NE(slave.got[2], 0x80);
  // The second transfer overwrote rx, so rx[0] belongs to the third exchange, whose intact answer
  // would be reply[2], 0x0F.
  EXPECT_NE(rx[0], slave.reply[2]);
}

TEST(Spi1, BytesGoOutAtThePrescaledApb2Rate) {
  static uint64_t took;
  McuBoard b([] {
    spi_setup(SPI_POLARITY_HIGH, SPI_PHASE_2EDGE, false);
    uint8_t buf[16] = {};
    uint64_t t0 = sim::core().now_ns();
    HAL_SPI_Transmit(&hspi1, buf, 16, 20);
    took = sim::core().now_ns() - t0;
  });
  b.run_ms(10);
  EXPECT_EQ(b.mcu().spi1().bit_rate(), 5250000u);
  // 16 bytes of 8 clocks at 5.25 MHz: 24.4 us, plus the library's own work between bytes.
  EXPECT_GE(took, 24380u);
  // The upper bound leaves about 15.6 us for the library, roughly 1 us for each of the 16 bytes.
  EXPECT_LT(took, 40 * kUs);
}

TEST(Spi1, ASlaveWithItsChipSelectHighSeesNothingAndTheMasterReadsTheIdleLine) {
  static uint8_t rx[2];
  McuBoard b([] {
    spi_setup(SPI_POLARITY_HIGH, SPI_PHASE_2EDGE, false);
    uint8_t tx[2] = {1, 2};
    HAL_SPI_TransmitReceive(&hspi1, tx, rx, 2, 20);
  });
  // Mode 3 is among the accepted modes, so the silence can come only from the chip select, which
  // this firmware never pulls low.
  ScriptSlave slave((1u << 0) | (1u << 3));
  b.mcu().spi1().attach(slave, sim::PA(4));
  b.run_ms(10);
  EXPECT_TRUE(slave.got.empty());
  EXPECT_EQ(rx[0], 0xFF);  // MISO pulled up
  EXPECT_EQ(rx[1], 0xFF);
}

// The bus works out its routing once and again only when a pin's mode or function changes: each
// step re-routes one line between bytes, and the next byte must follow it.
TEST(Spi1, EachByteFollowsThePinRoutingAsItStandsThen) {
  struct Step {
    GPIO_TypeDef *port;
    uint32_t pin, mode, af;
    bool clocked;  // the slave sees the step's byte
    uint8_t rx;
  };
  static const Step kSteps[] = {
      {GPIOB, GPIO_PIN_4, GPIO_MODE_AF_PP, GPIO_AF5_SPI1, true, 0xA5},  // as set up
      {GPIOB, GPIO_PIN_4, GPIO_MODE_INPUT, 0, true, 0x00},  // MISO not connected to the peripheral
      {GPIOB, GPIO_PIN_4, GPIO_MODE_AF_PP, GPIO_AF5_SPI1, true, 0x0F},
      {GPIOB, GPIO_PIN_3, GPIO_MODE_OUTPUT_PP, 0, false, 0xFF},  // no clock: the pulled-up MISO
      {GPIOB, GPIO_PIN_3, GPIO_MODE_AF_PP, GPIO_AF6_SPI3, false, 0xFF},  // another function
      {GPIOB, GPIO_PIN_3, GPIO_MODE_AF_PP, GPIO_AF5_SPI1, true, 0xF0},
  };
  static uint8_t rx[std::size(kSteps)];
  McuBoard b([] {
    spi_setup(SPI_POLARITY_HIGH, SPI_PHASE_2EDGE, false);
    HAL_GPIO_WritePin(GPIOA, GPIO_PIN_4, GPIO_PIN_RESET);
    for (std::size_t i = 0; i < std::size(kSteps); ++i) {
      const Step &s = kSteps[i];
      pins(s.port, s.pin, s.mode, GPIO_PULLUP, s.af);
      uint8_t tx = static_cast<uint8_t>(0x10 + i);
      HAL_SPI_TransmitReceive(&hspi1, &tx, &rx[i], 1, 20);
    }
  });
  ScriptSlave slave((1u << 0) | (1u << 3));
  b.mcu().spi1().attach(slave, sim::PA(4));
  b.run_ms(10);
  std::vector<uint8_t> clocked;
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    EXPECT_EQ(rx[i], kSteps[i].rx) << "step " << i;
    if (kSteps[i].clocked) clocked.push_back(static_cast<uint8_t>(0x10 + i));
  }
  EXPECT_EQ(slave.got, clocked);
}

TEST(Spi1, DmaReceiveOnTheFullDuplexMasterEndsInTheReceiveCallback) {
  // Static because the DMA goes on using the buffer after the lambda has returned. The 0x92 marks
  // the first byte, to show that the old contents are sent.
  static uint8_t buf[6] = {0x92, 0, 0, 0, 0, 0};
  static HAL_StatusTypeDef r, busy;
  McuBoard b([] {
    spi_setup(SPI_POLARITY_HIGH, SPI_PHASE_2EDGE, true);
    HAL_GPIO_WritePin(GPIOA, GPIO_PIN_4, GPIO_PIN_RESET);
    r = HAL_SPI_Receive_DMA(&hspi1, buf, 6);
    // Issued while the receive is still under way, so the handle must refuse it and leave the
    // running transfer undisturbed.
    busy = HAL_SPI_Transmit_DMA(&hspi1, buf, 6);
  });
  ScriptSlave slave(1u << 3);
  b.mcu().spi1().attach(slave, sim::PA(4));
  b.run_ms(10);
  EXPECT_EQ(r, HAL_OK);
  EXPECT_EQ(busy, HAL_BUSY);
  EXPECT_EQ(count("spi_rx"), 1);
  EXPECT_EQ(count("spi_txrx"), 0);
  EXPECT_EQ(count("spi_error"), 0);
  // The buffer's bytes went out while the answer came in.
  ASSERT_EQ(slave.got.size(), 6u);
  EXPECT_EQ(slave.got[0], 0x92);
  // Only the first four answers are compared; the last two of the six wrap round to the start of
  // the script.
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), slave.reply);
  EXPECT_EQ(hspi1.State, HAL_SPI_STATE_READY);
}

TEST(Spi1, DmaTransmitAndTransmitReceiveEndInTheirCallbacks) {
  static uint8_t tx[3] = {7, 8, 9}, rx[3];
  McuBoard b([] {
    spi_setup(SPI_POLARITY_HIGH, SPI_PHASE_2EDGE, true);
    HAL_GPIO_WritePin(GPIOA, GPIO_PIN_4, GPIO_PIN_RESET);
    EXPECT_EQ(HAL_SPI_Transmit_DMA(&hspi1, tx, 3), HAL_OK);
    // Three bytes take about 4.6 us at 5.25 MHz, so 1 ms lets the first transfer finish; started
    // at once, the second would get HAL_BUSY.
    HAL_Delay(1);
    EXPECT_EQ(HAL_SPI_TransmitReceive_DMA(&hspi1, tx, rx, 3), HAL_OK);
  });
  ScriptSlave slave(1u << 3);
  b.mcu().spi1().attach(slave, sim::PA(4));
  b.run_ms(10);
  EXPECT_EQ(count("spi_tx"), 1);
  EXPECT_EQ(count("spi_txrx"), 1);
  EXPECT_EQ(slave.got, (std::vector<uint8_t>{7, 8, 9, 7, 8, 9}));
  EXPECT_EQ(rx[0], 0xF0);  // the script continues where the first transfer left it
}

// A DMA burst goes out back to back at the wire's pace: each byte ends a byte time after the one
// before, however late after its due cycle the core got round to ending that one (it only looks
// at a platform entry: here every 20 cycles, in the library call the thread polls).
TEST(Spi1, ADmaBurstKeepsTheWiresPaceWhileTheThreadPollsInLibraryCalls) {
  static uint8_t tx[64], rx[64];
  McuBoard b([] {
    spi_setup(SPI_POLARITY_HIGH, SPI_PHASE_2EDGE, true);
    HAL_GPIO_WritePin(GPIOA, GPIO_PIN_4, GPIO_PIN_RESET);
    ASSERT_EQ(HAL_SPI_TransmitReceive_DMA(&hspi1, tx, rx, 64), HAL_OK);
    while (hspi1.State != HAL_SPI_STATE_READY)
      HAL_GetTick();
  });
  struct Clocked : ScriptSlave {
    Clocked() : ScriptSlave(1u << 3) {}
    std::uint8_t spi_exchange(std::uint8_t mosi) override {
      at.push_back(sim::core().now());
      return ScriptSlave::spi_exchange(mosi);
    }
    std::vector<sim::Cycles> at;
  } slave;
  b.mcu().spi1().attach(slave, sim::PA(4));
  b.run_ms(10);
  ASSERT_EQ(slave.at.size(), 64u);
  // 8 SCK periods of 16 APB2 clocks, two core cycles each.
  const sim::Cycles byte = 8 * 16 * 2;
  for (std::size_t k = 1; k < slave.at.size(); ++k) {
    SCOPED_TRACE(k);
    const auto wire = static_cast<std::int64_t>(slave.at[0] + k * byte);
    const auto seen = static_cast<std::int64_t>(slave.at[k]);
    EXPECT_LT(std::abs(seen - wire), 2 * static_cast<std::int64_t>(sim::cost::kHalCall));
  }
}

TEST(Spi1, BadArgumentsAreRefused) {
  static HAL_StatusTypeDef zero, null_buf, no_stream, unknown, bad_init;
  McuBoard b([] {
    spi_setup(SPI_POLARITY_HIGH, SPI_PHASE_2EDGE, false);
    uint8_t x = 0;
    zero = HAL_SPI_Transmit_DMA(&hspi1, &x, 0);
    null_buf = HAL_SPI_Receive(&hspi1, nullptr, 1, 20);
    no_stream = HAL_SPI_Receive_DMA(&hspi1, &x, 1);  // no DMA handle linked
    static SPI_HandleTypeDef other;
    // Points the handle at memory that is no SPI peripheral, to check that the instance is
    // validated.
    other.Instance = reinterpret_cast<SPI_TypeDef *>(&huart3);
    unknown = HAL_SPI_Transmit(&other, &x, 1, 20);
    static SPI_HandleTypeDef bad;
    bad.Instance = SPI1;
    // Copies the working settings so that the prescaler is the only wrong one. Valid prescalers
    // sit in bits 3 to 5 of CR1, and 0x3 lies outside them.
    bad.Init = hspi1.Init;
    bad.Init.BaudRatePrescaler = 0x3;
    bad_init = HAL_SPI_Init(&bad);
  });
  b.run_ms(5);
  EXPECT_EQ(zero, HAL_ERROR);
  EXPECT_EQ(null_buf, HAL_ERROR);
  EXPECT_EQ(no_stream, HAL_ERROR);
  EXPECT_EQ(unknown, HAL_ERROR);
  EXPECT_EQ(bad_init, HAL_ERROR);
  EXPECT_EQ(b.mcu().spi1().bytes_exchanged(), 0u);
  EXPECT_EQ(hspi1.State, HAL_SPI_STATE_READY);
}

TEST(Spi1, WithItsClockOffABlockingReceiveTimesOutAfterItsTimeOut) {
  static HAL_StatusTypeDef r;
  static uint64_t took;
  McuBoard b([] {
    spi_setup(SPI_POLARITY_HIGH, SPI_PHASE_2EDGE, false);
    // Switched off after the set-up, so the handle is ready but the peripheral never raises the
    // flags that the receive polls for.
    __HAL_RCC_SPI1_CLK_DISABLE();
    uint8_t buf[2] = {};
    uint64_t t0 = sim::core().now_ns();
    r = HAL_SPI_Receive(&hspi1, buf, 2, 20);
    took = sim::core().now_ns() - t0;
  });
  b.run_ms(50);
  EXPECT_EQ(r, HAL_TIMEOUT);
  // The time-out counts 1 ms ticks and may start part-way through one, hence a margin of 1 ms on
  // either side of 20 ms.
  EXPECT_GE(took, 19 * kMs);
  EXPECT_LE(took, 21 * kMs);
  EXPECT_EQ(b.mcu().spi1().bytes_exchanged(), 0u);
  // The handle must return to ready after the time-out, or later transfers would be refused as
  // busy.
  EXPECT_EQ(hspi1.State, HAL_SPI_STATE_READY);
}

}  // namespace
