// The board's pin and peripheral plan as the registers hold it once set-up is done: every pin's
// mode, output type, speed, pull and alternate function, the data-ready lines' edges, the NVIC,
// the bus peripherals, the PWM timers and the DMA streams with their links.
#include <gtest/gtest.h>

#include <cstdint>

#include "main.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::FirmwareBoard;

// Shifts the wanted bits down to bit 0 and masks off the rest, so expectations are plain small
// numbers: field(0x1A4, 4, 4) gives 0x1A & 0xF = 0xA. The width must stay below 32, because
// shifting 1u by 32 is undefined.
uint32_t field(uint32_t reg, unsigned shift, unsigned width) {
  return (reg >> shift) & ((1u << width) - 1u);
}

// Each test gets a board of its own, booted up to the end of set-up, so the registers are read
// before later activity can change them.
class PeripheralPlan : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no register is judged on a board that
  // did not finish its set-up.
  void SetUp() override { ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet); }
  FirmwareBoard b;
};

// MODER: 0 input, 1 output, 2 alternate. OSPEEDR: 0 low, 1 medium, 2 high, 3 very high.
// PUPDR: 0 none, 1 up, 2 down.
enum : uint32_t { kIn = 0, kOut = 1, kAf = 2 };
// kAnySpeed lies outside the 0 to 3 a two-bit speed field can hold, so it cannot be mistaken for a
// real setting; it marks pins whose speed is not compared.
enum : uint32_t { kLow = 0, kMedium = 1, kHigh = 2, kVeryHigh = 3, kAnySpeed = 99 };
enum : uint32_t { kNoPull = 0, kUp = 1, kDown = 2 };

// One row of the pin table. The pin number is also the index from which every register position
// below is computed.
struct PinCase {
  const char *name;
  GPIO_TypeDef *port;
  unsigned pin;
  uint32_t mode;
  bool open_drain;
  uint32_t speed;
  uint32_t pull;
  uint32_t af;  // read only for alternate-function pins
};

TEST_F(PeripheralPlan, EveryPinHasItsModeTypeSpeedPullAndAlternateFunction) {
  const PinCase cases[] = {
      {"PA4 accelerometer CS", GPIOA, 4, kOut, false, kMedium, kUp, 0},
      {"PB0 gyroscope CS", GPIOB, 0, kOut, false, kMedium, kUp, 0},
      {"PC4 accelerometer DRDY", GPIOC, 4, kIn, false, kAnySpeed, kUp, 0},
      {"PC5 gyroscope DRDY", GPIOC, 5, kIn, false, kAnySpeed, kUp, 0},
      {"PG3 magnetometer DRDY", GPIOG, 3, kIn, false, kAnySpeed, kUp, 0},
      {"PG6 magnetometer reset", GPIOG, 6, kOut, false, kMedium, kUp, 0},
      {"PF0 bit-banged data", GPIOF, 0, kOut, true, kLow, kUp, 0},
      {"PF1 bit-banged clock", GPIOF, 1, kOut, true, kLow, kUp, 0},
      {"PB3 SPI1 SCK", GPIOB, 3, kAf, false, kVeryHigh, kUp, 5},
      {"PB4 SPI1 MISO", GPIOB, 4, kAf, false, kVeryHigh, kUp, 5},
      {"PA7 SPI1 MOSI", GPIOA, 7, kAf, false, kVeryHigh, kUp, 5},
      {"PA8 I2C3 SCL", GPIOA, 8, kAf, true, kVeryHigh, kNoPull, 4},
      {"PC9 I2C3 SDA", GPIOC, 9, kAf, true, kVeryHigh, kNoPull, 4},
      {"PC10 USART3 TX", GPIOC, 10, kAf, false, kVeryHigh, kNoPull, 7},
      {"PC11 USART3 RX", GPIOC, 11, kAf, false, kVeryHigh, kNoPull, 7},
      {"PG14 USART6 TX", GPIOG, 14, kAf, false, kVeryHigh, kNoPull, 8},
      {"PG9 USART6 RX", GPIOG, 9, kAf, false, kVeryHigh, kNoPull, 8},
      {"PE9 motor 1", GPIOE, 9, kAf, false, kHigh, kNoPull, 1},
      {"PE11 motor 2", GPIOE, 11, kAf, false, kHigh, kNoPull, 1},
      {"PE13 motor 3", GPIOE, 13, kAf, false, kHigh, kNoPull, 1},
      {"PE14 motor 4", GPIOE, 14, kAf, false, kHigh, kNoPull, 1},
      {"PD14 buzzer", GPIOD, 14, kAf, false, kLow, kNoPull, 2},
      {"PH10 blue LED", GPIOH, 10, kAf, false, kLow, kNoPull, 2},
      {"PH11 green LED", GPIOH, 11, kAf, false, kLow, kNoPull, 2},
      {"PH12 red LED", GPIOH, 12, kAf, false, kLow, kNoPull, 2},
      {"PF6 heater", GPIOF, 6, kAf, false, kHigh, kDown, 3},
  };
  for (const PinCase &c : cases) {
    // MODER, OSPEEDR and PUPDR hold two bits per pin, OTYPER one. For PA7 the mode is therefore in
    // bits 15..14 and the output type in bit 7.
    EXPECT_EQ(field(c.port->MODER, 2 * c.pin, 2), c.mode) << c.name;
    EXPECT_EQ(field(c.port->OTYPER, c.pin, 1), c.open_drain ? 1u : 0u) << c.name;
    // The speed setting only shapes an output driver, so the input rows carry kAnySpeed and skip
    // this check.
    if (c.speed != kAnySpeed) {
      EXPECT_EQ(field(c.port->OSPEEDR, 2 * c.pin, 2), c.speed) << c.name;
    }
    EXPECT_EQ(field(c.port->PUPDR, 2 * c.pin, 2), c.pull) << c.name;
    if (c.mode == kAf) {
      // Alternate functions take four bits per pin over two registers, eight pins in each. PC10 is
      // in AFR[1] at shift 4 * 2 = 8, where 7 is expected.
      EXPECT_EQ(field(c.port->AFR[c.pin / 8], 4 * (c.pin % 8), 4), c.af) << c.name;
    }
  }
}

// An EXTI line has the number of its pin, and EXTICR picks the one port that feeds it. The three
// cases are thus PG3, PC4 and PC5, the data-ready inputs of the pin table.
TEST_F(PeripheralPlan, DataReadyLinesInterruptOnTheFallingEdgeOfTheirPort) {
  struct Case {
    unsigned line;
    uint32_t port;  // EXTICR code: 0 A, 1 B, 2 C, ... 6 G
  };
  for (const Case &c : {Case{3, 6}, Case{4, 2}, Case{5, 2}}) {
    EXPECT_EQ(field(EXTI->IMR, c.line, 1), 1u) << c.line;
    EXPECT_EQ(field(EXTI->FTSR, c.line, 1), 1u) << c.line;
    EXPECT_EQ(field(EXTI->RTSR, c.line, 1), 0u) << c.line;
    EXPECT_EQ(field(SYSCFG->EXTICR[c.line / 4], 4 * (c.line % 4), 4), c.port) << c.line;
  }
  // No other line is opened.
  EXPECT_EQ(static_cast<uint32_t>(EXTI->IMR) & ~0x38u, 0u);
}

// Besides the EXTI lines and USART6, the enabled vectors are those of the six DMA streams in the
// stream table at the end of this file; a stream added there needs its vector here too.
TEST_F(PeripheralPlan, TheTenInterruptsRunAtPriorityFiveWithAllBitsForPreemption) {
  sim::Core &core = b.board().core();
  // Vector numbers of the STM32F407: EXTI3 9, EXTI4 10, DMA1 streams 1 and 2 at 12 and 13,
  // EXTI9_5 23, DMA2 streams 1, 2, 3 at 57..59, DMA2 stream 6 at 69, USART6 71.
  for (int irq : {9, 10, 23, 12, 13, 57, 58, 59, 69, 71}) {
    EXPECT_TRUE(core.irq_enabled(irq)) << irq;
    // The core numbers exceptions with the system ones first, hence the kFirstIrq offset. The chip
    // implements only the upper four priority bits, so priority 5 reads back as 5 << 4 = 0x50.
    EXPECT_EQ(core.priority(sim::exc::kFirstIrq + irq), 0x50u) << irq;
  }
  // USART3 (39), SPI1 (35), I2C3 event and error (72, 73) end their transfers through DMA.
  for (int irq : {39, 35, 72, 73}) {
    EXPECT_FALSE(core.irq_enabled(irq)) << irq;
  }
  EXPECT_EQ(core.priority_grouping(), 3u);  // group priority in bits 7..4, no sub-priority
  // 0xF0 is level 15, the least urgent. The tick and the context switch therefore wait for the
  // peripheral handlers at level 5 and cannot preempt them.
  EXPECT_EQ(core.priority(sim::exc::kSysTick), 0xF0u);
  EXPECT_EQ(core.priority(sim::exc::kPendSv), 0xF0u);
}

TEST_F(PeripheralPlan, Spi1IsAMode3MasterAtAPrescalerOf16WithSoftwareSlaveSelect) {
  const uint32_t cr1 = SPI1->CR1;
  EXPECT_EQ(field(cr1, 0, 1), 1u) << "CPHA: second edge";
  EXPECT_EQ(field(cr1, 1, 1), 1u) << "CPOL: idle high";
  EXPECT_EQ(field(cr1, 2, 1), 1u) << "master";
  // The divider is 2 to the power of field + 1, so 3 means 16.
  EXPECT_EQ(field(cr1, 3, 3), 3u) << "baud rate /16";
  EXPECT_EQ(field(cr1, 7, 1), 0u) << "MSB first";
  // Bits 9 and 8 are SSM and SSI. With software select, SSI must be high as well: a low internal
  // select would raise a mode fault and drop the peripheral out of master mode.
  EXPECT_EQ(field(cr1, 8, 2), 3u) << "software slave select, held high";
  EXPECT_EQ(field(cr1, 10, 1), 0u) << "full duplex";
  EXPECT_EQ(field(cr1, 11, 1), 0u) << "8-bit frames";
  EXPECT_EQ(field(cr1, 13, 1), 0u) << "CRC off";
  EXPECT_EQ(field(cr1, 15, 1), 0u) << "two lines";
  EXPECT_EQ(field(SPI1->CR2, 4, 1), 0u) << "Motorola, not TI";
  // The polynomial is handed over though CRC is off (the library writes it only with CRC on).
  EXPECT_EQ(hspi1.Init.CRCPolynomial, 10u);
}

TEST_F(PeripheralPlan, I2c3IsA400kHzFastModeMasterWithDuty2AndNoInterrupts) {
  const uint32_t ccr = I2C3->CCR;
  EXPECT_EQ(field(ccr, 15, 1), 1u) << "fast mode";
  EXPECT_EQ(field(ccr, 14, 1), 0u) << "duty low/high = 2";
  // 42 MHz APB1: ceil(42 MHz / (3 x 400 kHz)) = 35 periods of PCLK1 per third of the bit.
  EXPECT_EQ(field(ccr, 0, 12), 35u);
  // The peripheral derives its bus timing from this field, so it has to agree with the 42 MHz APB1
  // clock used for CCR above.
  EXPECT_EQ(field(I2C3->CR2, 0, 6), 42u) << "peripheral clock in MHz";
  // Bits 10..8 are the buffer, event and error interrupt enables. Zero here matches the I2C3
  // vectors 72 and 73 being disabled in the NVIC.
  EXPECT_EQ(field(I2C3->CR2, 8, 3), 0u) << "no event, error or buffer interrupts";
  EXPECT_EQ(field(I2C3->CR1, 0, 1), 1u) << "enabled";
  EXPECT_EQ(field(I2C3->CR1, 6, 2), 0u) << "no general call, stretching allowed";
  EXPECT_EQ(field(I2C3->OAR1, 15, 1), 0u) << "7-bit addressing";
  EXPECT_EQ(field(I2C3->OAR1, 1, 7), 0u) << "own address 0";
  EXPECT_EQ(field(I2C3->OAR2, 0, 1), 0u) << "no dual address";
}

TEST_F(PeripheralPlan, BothUartsAre8N1At16TimesOversamplingWithTheirBaudRates) {
  struct Case {
    const char *name;
    USART_TypeDef *usart;
    // The divider in sixteenths: the low four bits are the fraction. 0x1A4 is 420, and 42 MHz /
    // 420 is exactly 100000 baud; 0x2D9 is 729, and 84 MHz / 729 is about 115226, some 0.02% above
    // 115200.
    uint32_t brr;
  };
  // USART3 on APB1 (42 MHz) at 100000: 26 + 4/16. USART6 on APB2 (84 MHz) at 115200: 45 + 9/16.
  for (const Case &c : {Case{"USART3", USART3, 0x1A4}, Case{"USART6", USART6, 0x2D9}}) {
    const uint32_t cr1 = c.usart->CR1;
    EXPECT_EQ(static_cast<uint32_t>(c.usart->BRR), c.brr) << c.name;
    EXPECT_EQ(field(cr1, 13, 1), 1u) << c.name << " enabled";
    EXPECT_EQ(field(cr1, 15, 1), 0u) << c.name << " oversampling 16";
    // The sixteenths in BRR hold only for this setting; oversampling by 8 would give the fraction
    // three bits and change the rate.
    EXPECT_EQ(field(cr1, 12, 1), 0u) << c.name << " 8 data bits";
    EXPECT_EQ(field(cr1, 10, 1), 0u) << c.name << " no parity";
    EXPECT_EQ(field(cr1, 2, 2), 3u) << c.name << " transmit and receive";
    // Bits 8..4 cover the parity, transmit-empty, transmit-complete, receive and idle interrupt
    // enables. The state is the one after set-up, before any transfer turns some of them on.
    EXPECT_EQ(field(cr1, 4, 5), 0u) << c.name << " no interrupt sources";
    EXPECT_EQ(field(c.usart->CR2, 12, 2), 0u) << c.name << " 1 stop bit";
    EXPECT_EQ(field(c.usart->CR3, 8, 2), 0u) << c.name << " no flow control";
  }
}

struct TimerCase {
  const char *name;
  TIM_TypeDef *tim;
  // Both registers hold one less than their effect: TIM1's 167 divides the clock by 168, and 3999
  // makes a period of 4000 counts, which is 4 ms at 1 MHz.
  uint32_t psc, arr;
  // For example, 0x4 is channel 3 alone and 0x7 is channels 1 to 3.
  unsigned channels;  // bit n-1 for channel n
};

TEST_F(PeripheralPlan, TimersCountUpInPwmMode1WithPreloadedComparesAndNoOutputRunning) {
  const TimerCase cases[] = {
      {"TIM1", TIM1, 167, 3999, 0xF},
      {"TIM4", TIM4, 167, 65535, 0x4},
      {"TIM5", TIM5, 0, 65535, 0x7},
      {"TIM10", TIM10, 0, 65535, 0x1},
  };
  for (const TimerCase &c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(c.tim->PSC), c.psc) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(c.tim->ARR), c.arr) << c.name;
    const uint32_t cr1 = c.tim->CR1;
    EXPECT_EQ(field(cr1, 0, 1), 0u) << c.name << " not counting";
    EXPECT_EQ(field(cr1, 4, 3), 0u) << c.name << " up, edge-aligned";
    EXPECT_EQ(field(cr1, 7, 1), 0u) << c.name << " no auto-reload preload";
    EXPECT_EQ(field(cr1, 8, 2), 0u) << c.name << " clock division 1";
    const uint32_t ccer = c.tim->CCER;
    for (unsigned ch = 1; ch <= 4; ++ch) {
      // Channels outside the mask are skipped and nothing is claimed about their registers.
      if ((c.channels & (1u << (ch - 1))) == 0) continue;
      const uint32_t ccmr = ch <= 2 ? c.tim->CCMR1 : c.tim->CCMR2;
      // CCMR1 holds channels 1 and 2, CCMR2 channels 3 and 4, one byte each. Channel 4 gives 3 % 2
      // * 8 = 8, the upper byte of CCMR2.
      const unsigned at = (ch - 1) % 2 * 8;
      EXPECT_EQ(field(ccmr, at, 2), 0u) << c.name << " CH" << ch << " output";
      EXPECT_EQ(field(ccmr, at + 2, 1), 0u) << c.name << " CH" << ch << " fast off";
      EXPECT_EQ(field(ccmr, at + 3, 1), 1u) << c.name << " CH" << ch << " compare preload";
      EXPECT_EQ(field(ccmr, at + 4, 3), 6u) << c.name << " CH" << ch << " PWM mode 1";
      // The four CCER bits of a channel are its enable and polarity, then the same pair for its
      // complement, so one zero covers all of them.
      EXPECT_EQ(field(ccer, 4 * (ch - 1), 4), 0u)
          << c.name << " CH" << ch << " output off, active high";
    }
  }
  // Master mode: trigger output reset, master/slave off (TIM10 has neither).
  for (TIM_TypeDef *tim : {TIM1, TIM4, TIM5}) {
    EXPECT_EQ(field(tim->CR2, 4, 3), 0u);
    EXPECT_EQ(field(tim->SMCR, 7, 1), 0u);
  }
}

TEST_F(PeripheralPlan, Tim1HasNoRepetitionNoDeadTimeNoBreakAndIdleLowOutputs) {
  EXPECT_EQ(static_cast<uint32_t>(TIM1->RCR), 0u);
  const uint32_t bdtr = TIM1->BDTR;
  EXPECT_EQ(field(bdtr, 0, 8), 0u) << "dead time";
  EXPECT_EQ(field(bdtr, 8, 2), 0u) << "lock off";
  EXPECT_EQ(field(bdtr, 10, 2), 0u) << "off-state selection in idle and run off";
  EXPECT_EQ(field(bdtr, 12, 1), 0u) << "break input off";
  EXPECT_EQ(field(bdtr, 13, 1), 1u) << "break polarity high";
  EXPECT_EQ(field(bdtr, 14, 1), 0u) << "automatic output off";
  // TIM1 has this extra gate over all its outputs: while it is clear, enabling a channel in CCER
  // does not yet drive its pin.
  EXPECT_EQ(field(bdtr, 15, 1), 0u) << "main output enabled only by a start";
  EXPECT_EQ(field(TIM1->CR2, 8, 8), 0u) << "every output and complement idles low";
  const uint32_t ccer = TIM1->CCER;
  // The loop stops at 3 because channel 4 of TIM1 has no complementary output.
  for (unsigned ch = 1; ch <= 3; ++ch) {
    EXPECT_EQ(field(ccer, 4 * (ch - 1) + 3, 1), 0u) << "CH" << ch << " complement active high";
  }
}

struct StreamCase {
  const char *name;
  DMA_HandleTypeDef *hdma;
  DMA_Stream_TypeDef *stream;
  uint32_t channel;
  uint32_t dir;  // 0 peripheral to memory, 1 memory to peripheral
  // Untyped because the owners are SPI, UART and I2C handles of different types; only the address
  // is compared.
  void *parent;
  DMA_HandleTypeDef *linked;  // the peripheral handle's pointer for this direction
};

TEST_F(PeripheralPlan, DmaStreamsAreOneShotByteCopiesLinkedBothWays) {
  // The table is built inside the test, after set-up has run, so the hdmarx and hdmatx pointers
  // copied into it are the linked ones.
  const StreamCase cases[] = {
      {"SPI1 RX", &hdma_spi1_rx, DMA2_Stream2, 3, 0, &hspi1, hspi1.hdmarx},
      {"SPI1 TX", &hdma_spi1_tx, DMA2_Stream3, 3, 1, &hspi1, hspi1.hdmatx},
      {"USART3 RX", &hdma_usart3_rx, DMA1_Stream1, 4, 0, &huart3, huart3.hdmarx},
      {"USART6 RX", &hdma_usart6_rx, DMA2_Stream1, 5, 0, &huart6, huart6.hdmarx},
      {"USART6 TX", &hdma_usart6_tx, DMA2_Stream6, 5, 1, &huart6, huart6.hdmatx},
      {"I2C3 RX", &hdma_i2c3_rx, DMA1_Stream2, 3, 0, &hi2c3, hi2c3.hdmarx},
  };
  for (const StreamCase &c : cases) {
    EXPECT_EQ(c.hdma->Instance, c.stream) << c.name;
    EXPECT_EQ(c.hdma->Parent, c.parent) << c.name;
    // Both directions matter: the library starts a transfer through the peripheral handle's
    // pointer, and its DMA callbacks find the peripheral again through Parent.
    EXPECT_EQ(c.linked, c.hdma) << c.name;
    const uint32_t cr = c.stream->CR;
    EXPECT_EQ(field(cr, 25, 3), c.channel) << c.name;
    EXPECT_EQ(field(cr, 6, 2), c.dir) << c.name;
    EXPECT_EQ(field(cr, 5, 1), 0u) << c.name << " DMA is the flow controller";
    EXPECT_EQ(field(cr, 8, 1), 0u) << c.name << " not circular";
    EXPECT_EQ(field(cr, 9, 1), 0u) << c.name << " peripheral address fixed";
    EXPECT_EQ(field(cr, 10, 1), 1u) << c.name << " memory address incremented";
    // Bits 14..11 hold the peripheral and the memory data size, two bits each; zero in both means
    // single bytes.
    EXPECT_EQ(field(cr, 11, 4), 0u) << c.name << " bytes on both sides";
    EXPECT_EQ(field(cr, 16, 2), 0u) << c.name << " low priority";
    EXPECT_EQ(field(cr, 0, 1), 0u) << c.name << " idle until a transfer";
    EXPECT_EQ(field(c.stream->FCR, 2, 1), 0u) << c.name << " direct mode, FIFO off";
  }
  // I2C3 and USART3 have only a receive stream, so their transmit links must stay null.
  EXPECT_EQ(hi2c3.hdmatx, nullptr);
  EXPECT_EQ(huart3.hdmatx, nullptr);
}

}  // namespace
