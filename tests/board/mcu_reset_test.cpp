// Resets while a peripheral is busy: what it had under way (a byte on the SPI wire, an oscillator
// starting, a PLL locking, a USART frame being sent, an I2C transfer) goes with the reset and
// never completes afterwards.
#include "mcu_fixture.h"
#include "tests/support/register_chip.h"

using namespace fx;

namespace {

int g_sent = 0;  // bytes the USART put on its transmit pin

void spi_byte_on_the_wire() {
  RCC->APB2ENR |= RCC_APB2ENR_SPI1EN;
  SPI1->CR1 = SPI_CR1_MSTR | SPI_CR1_SSM | SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_BR;
  SPI1->DR = 0x55;
}
bool spi_exchanged(sim::Mcu &m) {
  return m.spi1().bytes_exchanged() != 0 || m.spi1().rxne();
}

void hse_starting() {
  RCC->CR |= RCC_CR_HSEON;
}
bool hse_ready(sim::Mcu &m) {
  return (m.rcc().cr() & RCC_CR_HSERDY) != 0;
}

void pll_locking() {
  RCC->CR |= RCC_CR_PLLON;  // from the 16 MHz RC oscillator, with the reset dividers
}
bool pll_ready(sim::Mcu &m) {
  return (m.rcc().cr() & RCC_CR_PLLRDY) != 0;
}

// USART6 at 9600 baud on the 16 MHz reset clock, transmit pin PC6.
void usart6_transmitter() {
  RCC->AHB1ENR |= RCC_AHB1ENR_GPIOCEN;
  RCC->APB2ENR |= RCC_APB2ENR_USART6EN;
  GPIOC->MODER = (GPIOC->MODER & ~(3U << 12)) | (2U << 12);
  GPIOC->AFR[0] = (GPIOC->AFR[0] & ~(0xFU << 24)) | (GPIO_AF8_USART6 << 24);
  USART6->BRR = 16000000U / 9600U;
  USART6->CR1 = USART_CR1_UE | USART_CR1_TE;
}
void usart_frame_being_sent() {
  usart6_transmitter();
  USART6->DR = 'x';
}
bool usart_sent(sim::Mcu &) {
  return g_sent != 0;
}

struct BusyAtReset {
  const char *name;
  void (*start)();        // leaves something under way
  void (*after_reset)();  // set-up again, without starting anything
  bool (*completed)(sim::Mcu &);
};
void PrintTo(const BusyAtReset &c, std::ostream *os) {
  *os << c.name;
}

class ResetWhileBusy : public ::testing::TestWithParam<BusyAtReset> {};

TEST_P(ResetWhileBusy, DropsWhatThePeripheralHadUnderWay) {
  const BusyAtReset &c = GetParam();
  McuBoard b(nullptr);
  g_sent = 0;
  b.mcu().usart6().on_transmit([](std::uint8_t, std::uint64_t) { ++g_sent; });
  c.start();
  ASSERT_NE(b.board().core().next_event_time(), sim::kNever) << "nothing under way";
  b.mcu().power_on_reset();
  if (c.after_reset) c.after_reset();
  b.run_ms(5);
  EXPECT_FALSE(c.completed(b.mcu()));
}

INSTANTIATE_TEST_SUITE_P(
    Peripherals, ResetWhileBusy,
    ::testing::Values(BusyAtReset{"SpiByteOnTheWire", spi_byte_on_the_wire, nullptr, spi_exchanged},
                      BusyAtReset{"HseStarting", hse_starting, nullptr, hse_ready},
                      BusyAtReset{"PllLocking", pll_locking, nullptr, pll_ready},
                      BusyAtReset{"UsartFrameBeingSent", usart_frame_being_sent, usart6_transmitter,
                                  usart_sent}),
    [](const auto &p) { return std::string(p.param.name); });

// I2C3 at 100 kHz on the 16 MHz reset clock (10 us a bit), pins PA8 / PC9 open drain, a register
// chip at 0x0E; a write of 0x77 to its register 0x0A through the registers, then (or not) a
// software reset while the register byte is on the wire.
class I2cSoftwareReset : public ::testing::TestWithParam<bool> {};

TEST_P(I2cSoftwareReset, MidTransferAbandonsIt) {
  const bool reset = GetParam();
  McuBoard b(nullptr);
  testsupport::RegisterChip chip(0x0E, 0x5A);
  b.mcu().i2c3().attach(chip);
  RCC->AHB1ENR |= RCC_AHB1ENR_GPIOAEN | RCC_AHB1ENR_GPIOCEN;
  RCC->APB1ENR |= RCC_APB1ENR_I2C3EN;
  GPIOA->MODER = (GPIOA->MODER & ~(3U << 16)) | (2U << 16);
  GPIOA->OTYPER |= 1U << 8;
  GPIOA->AFR[1] = (GPIOA->AFR[1] & ~0xFU) | GPIO_AF4_I2C3;
  GPIOC->MODER = (GPIOC->MODER & ~(3U << 18)) | (2U << 18);
  GPIOC->OTYPER |= 1U << 9;
  GPIOC->AFR[1] = (GPIOC->AFR[1] & ~(0xFU << 4)) | (GPIO_AF4_I2C3 << 4);
  I2C3->CR2 = 16;
  I2C3->CCR = 80;
  I2C3->CR1 = I2C_CR1_PE;
  I2C3->CR1 |= I2C_CR1_START;
  b.run_us(15);
  ASSERT_TRUE(I2C3->SR1 & I2C_SR1_SB);
  I2C3->DR = 0x0E << 1;
  b.run_us(95);
  ASSERT_TRUE(I2C3->SR1 & I2C_SR1_ADDR);
  const uint32_t sr2 = I2C3->SR2;  // after SR1: clears ADDR
  EXPECT_TRUE(sr2 & I2C_SR2_TRA);
  I2C3->DR = 0x0A;
  I2C3->DR = 0x77;  // waits in DR for the register byte to leave the shift register
  b.run_us(50);
  if (reset) {
    I2C3->CR1 = I2C_CR1_SWRST;
    I2C3->CR1 = 0;
  } else {
    b.run_us(100);  // 0x77 on the wire now: the stop follows it
    I2C3->CR1 |= I2C_CR1_STOP;
  }
  b.run_ms(2);
  EXPECT_EQ(chip.regs[0x0A] == 0x77, !reset);
  EXPECT_FALSE(b.mcu().i2c3().busy());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithout, I2cSoftwareReset, ::testing::Bool(),
                         [](const auto &p) { return p.param ? "Reset" : "NoReset"; });

}  // namespace
