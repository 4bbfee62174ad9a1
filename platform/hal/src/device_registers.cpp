// The vendor register blocks of this process's one board, the library globals that live in the
// board's RAM, and their binding to the simulated MCU.
//
// Seam: this is where the vendor's view of the chip (the register structs and instance pointers of
// stm32f407xx.h) meets the models of sim/mcu, which know registers only by id. Each block is bound
// word by word to its model when an MCU is created and unbound when it goes away; the library
// memory returns to its reset values at every power-on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hal_internal.h"
#include "sim/mcu/mcu.h"
#include "stm32f4xx_hal.h"

// ---- The models' register tables against the vendor structs, at compile time: every register a
// table names sits at the offset of the struct field of that name (a register is one sim::Reg on
// the host, one 32-bit word on the board), and a block is as long as its table.
#define ORVANE_REG_AT(Type, table, field)                                            \
  static_assert((table).offset_of(#field) ==                                         \
                    static_cast<int>(offsetof(Type, field) / sizeof(sim::Reg) * 4u), \
                #Type "::" #field " is not where the model's table has it")
// The offset checks cover only the fields they name, so this one catches a struct or table that
// has grown or shrunk at its end. Dividing by sizeof(sim::Reg) turns the size into a number of
// registers.
#define ORVANE_BLOCK_SIZE(Type, table)                            \
  static_assert(sizeof(Type) / sizeof(sim::Reg) == (table).count, \
                #Type " and its table differ in length")

ORVANE_BLOCK_SIZE(RCC_TypeDef, sim::kRccTable);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, CR);
// PLLCFGR is the second register, so its offsetof is one sim::Reg. Dividing by that size gives
// index 1, and times 4 gives board offset 4, whatever a sim::Reg measures on the host.
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, PLLCFGR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, CFGR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, CIR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, AHB1RSTR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, AHB2RSTR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, AHB3RSTR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, APB1RSTR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, APB2RSTR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, AHB1ENR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, AHB2ENR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, AHB3ENR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, APB1ENR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, APB2ENR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, AHB1LPENR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, AHB2LPENR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, AHB3LPENR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, APB1LPENR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, APB2LPENR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, BDCR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, CSR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, SSCGR);
ORVANE_REG_AT(RCC_TypeDef, sim::kRccTable, PLLI2SCFGR);

ORVANE_BLOCK_SIZE(FLASH_TypeDef, sim::kFlashTable);
ORVANE_REG_AT(FLASH_TypeDef, sim::kFlashTable, ACR);
ORVANE_REG_AT(FLASH_TypeDef, sim::kFlashTable, KEYR);
ORVANE_REG_AT(FLASH_TypeDef, sim::kFlashTable, OPTKEYR);
ORVANE_REG_AT(FLASH_TypeDef, sim::kFlashTable, SR);
ORVANE_REG_AT(FLASH_TypeDef, sim::kFlashTable, CR);
ORVANE_REG_AT(FLASH_TypeDef, sim::kFlashTable, OPTCR);

ORVANE_BLOCK_SIZE(PWR_TypeDef, sim::kPwrTable);
ORVANE_REG_AT(PWR_TypeDef, sim::kPwrTable, CR);
ORVANE_REG_AT(PWR_TypeDef, sim::kPwrTable, CSR);

ORVANE_BLOCK_SIZE(GPIO_TypeDef, sim::kGpioTable);
ORVANE_REG_AT(GPIO_TypeDef, sim::kGpioTable, MODER);
ORVANE_REG_AT(GPIO_TypeDef, sim::kGpioTable, OTYPER);
ORVANE_REG_AT(GPIO_TypeDef, sim::kGpioTable, OSPEEDR);
ORVANE_REG_AT(GPIO_TypeDef, sim::kGpioTable, PUPDR);
ORVANE_REG_AT(GPIO_TypeDef, sim::kGpioTable, IDR);
ORVANE_REG_AT(GPIO_TypeDef, sim::kGpioTable, ODR);
ORVANE_REG_AT(GPIO_TypeDef, sim::kGpioTable, BSRR);
ORVANE_REG_AT(GPIO_TypeDef, sim::kGpioTable, LCKR);
// The macro turns the field into text, so the table has to spell this entry as "AFR[0]", brackets
// included.
ORVANE_REG_AT(GPIO_TypeDef, sim::kGpioTable, AFR[0]);
ORVANE_REG_AT(GPIO_TypeDef, sim::kGpioTable, AFR[1]);

ORVANE_BLOCK_SIZE(EXTI_TypeDef, sim::kExtiTable);
ORVANE_REG_AT(EXTI_TypeDef, sim::kExtiTable, IMR);
ORVANE_REG_AT(EXTI_TypeDef, sim::kExtiTable, EMR);
ORVANE_REG_AT(EXTI_TypeDef, sim::kExtiTable, RTSR);
ORVANE_REG_AT(EXTI_TypeDef, sim::kExtiTable, FTSR);
ORVANE_REG_AT(EXTI_TypeDef, sim::kExtiTable, SWIER);
ORVANE_REG_AT(EXTI_TypeDef, sim::kExtiTable, PR);

ORVANE_BLOCK_SIZE(SYSCFG_TypeDef, sim::kSyscfgTable);
ORVANE_REG_AT(SYSCFG_TypeDef, sim::kSyscfgTable, MEMRMP);
ORVANE_REG_AT(SYSCFG_TypeDef, sim::kSyscfgTable, PMC);
ORVANE_REG_AT(SYSCFG_TypeDef, sim::kSyscfgTable, EXTICR[0]);
ORVANE_REG_AT(SYSCFG_TypeDef, sim::kSyscfgTable, EXTICR[1]);
ORVANE_REG_AT(SYSCFG_TypeDef, sim::kSyscfgTable, EXTICR[2]);
ORVANE_REG_AT(SYSCFG_TypeDef, sim::kSyscfgTable, EXTICR[3]);
ORVANE_REG_AT(SYSCFG_TypeDef, sim::kSyscfgTable, CMPCR);

ORVANE_BLOCK_SIZE(SPI_TypeDef, sim::kSpiTable);
ORVANE_REG_AT(SPI_TypeDef, sim::kSpiTable, CR1);
ORVANE_REG_AT(SPI_TypeDef, sim::kSpiTable, CR2);
ORVANE_REG_AT(SPI_TypeDef, sim::kSpiTable, SR);
ORVANE_REG_AT(SPI_TypeDef, sim::kSpiTable, DR);
ORVANE_REG_AT(SPI_TypeDef, sim::kSpiTable, CRCPR);
ORVANE_REG_AT(SPI_TypeDef, sim::kSpiTable, RXCRCR);
ORVANE_REG_AT(SPI_TypeDef, sim::kSpiTable, TXCRCR);
ORVANE_REG_AT(SPI_TypeDef, sim::kSpiTable, I2SCFGR);
ORVANE_REG_AT(SPI_TypeDef, sim::kSpiTable, I2SPR);

ORVANE_BLOCK_SIZE(I2C_TypeDef, sim::kI2cTable);
ORVANE_REG_AT(I2C_TypeDef, sim::kI2cTable, CR1);
ORVANE_REG_AT(I2C_TypeDef, sim::kI2cTable, CR2);
ORVANE_REG_AT(I2C_TypeDef, sim::kI2cTable, OAR1);
ORVANE_REG_AT(I2C_TypeDef, sim::kI2cTable, OAR2);
ORVANE_REG_AT(I2C_TypeDef, sim::kI2cTable, DR);
ORVANE_REG_AT(I2C_TypeDef, sim::kI2cTable, SR1);
ORVANE_REG_AT(I2C_TypeDef, sim::kI2cTable, SR2);
ORVANE_REG_AT(I2C_TypeDef, sim::kI2cTable, CCR);
ORVANE_REG_AT(I2C_TypeDef, sim::kI2cTable, TRISE);
ORVANE_REG_AT(I2C_TypeDef, sim::kI2cTable, FLTR);

ORVANE_BLOCK_SIZE(USART_TypeDef, sim::kUsartTable);
ORVANE_REG_AT(USART_TypeDef, sim::kUsartTable, SR);
ORVANE_REG_AT(USART_TypeDef, sim::kUsartTable, DR);
ORVANE_REG_AT(USART_TypeDef, sim::kUsartTable, BRR);
ORVANE_REG_AT(USART_TypeDef, sim::kUsartTable, CR1);
ORVANE_REG_AT(USART_TypeDef, sim::kUsartTable, CR2);
ORVANE_REG_AT(USART_TypeDef, sim::kUsartTable, CR3);
ORVANE_REG_AT(USART_TypeDef, sim::kUsartTable, GTPR);

ORVANE_BLOCK_SIZE(TIM_TypeDef, sim::kTimTable);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, CR1);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, CR2);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, SMCR);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, DIER);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, SR);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, EGR);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, CCMR1);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, CCMR2);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, CCER);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, CNT);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, PSC);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, ARR);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, RCR);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, CCR1);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, CCR2);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, CCR3);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, CCR4);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, BDTR);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, DCR);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, DMAR);
ORVANE_REG_AT(TIM_TypeDef, sim::kTimTable, OR);

ORVANE_BLOCK_SIZE(DMA_TypeDef, sim::kDmaTable);
ORVANE_REG_AT(DMA_TypeDef, sim::kDmaTable, LISR);
ORVANE_REG_AT(DMA_TypeDef, sim::kDmaTable, HISR);
ORVANE_REG_AT(DMA_TypeDef, sim::kDmaTable, LIFCR);
ORVANE_REG_AT(DMA_TypeDef, sim::kDmaTable, HIFCR);
// The controller's own registers and its streams share one id range. The first half keeps stream
// ids clear of the controller registers; the second takes the base of a stream 8, one past the
// last, to show that streams 0 to 7 end before the next controller's ids begin.
static_assert(sim::Dma::kStreamBase >= sim::kDmaTable.count &&
                  sim::Dma::stream_base(0, 8) <= sim::Dma::kControllerIds,
              "a DMA controller's register ids overlap");

ORVANE_BLOCK_SIZE(DMA_Stream_TypeDef, sim::kDmaStreamTable);
ORVANE_REG_AT(DMA_Stream_TypeDef, sim::kDmaStreamTable, CR);
ORVANE_REG_AT(DMA_Stream_TypeDef, sim::kDmaStreamTable, NDTR);
ORVANE_REG_AT(DMA_Stream_TypeDef, sim::kDmaStreamTable, PAR);
ORVANE_REG_AT(DMA_Stream_TypeDef, sim::kDmaStreamTable, M0AR);
ORVANE_REG_AT(DMA_Stream_TypeDef, sim::kDmaStreamTable, M1AR);
ORVANE_REG_AT(DMA_Stream_TypeDef, sim::kDmaStreamTable, FCR);

// The SoC table's addresses and interrupt numbers are the vendor's.
static_assert(sim::soc::kSpi1.base == SPI1_BASE && sim::soc::kI2c3.base == I2C3_BASE &&
              sim::soc::kUsart3.base == USART3_BASE && sim::soc::kUsart6.base == USART6_BASE);
static_assert(sim::soc::kTim1.base == TIM1_BASE && sim::soc::kTim4.base == TIM4_BASE &&
              sim::soc::kTim5.base == TIM5_BASE && sim::soc::kTim10.base == TIM10_BASE);
static_assert(sim::soc::kSpi1.irqn == SPI1_IRQn);
static_assert(sim::soc::kI2c3.irqn == I2C3_EV_IRQn && sim::soc::kI2c3.irqn_error == I2C3_ER_IRQn);
static_assert(sim::soc::kUsart3.irqn == USART3_IRQn);
static_assert(sim::soc::kUsart6.irqn == USART6_IRQn);
// TIM1's update interrupt and TIM10 share one vector, so this check and the one for TIM10 compare
// with the same number.
static_assert(sim::soc::kTim1.irqn == TIM1_UP_TIM10_IRQn);
static_assert(sim::soc::kTim4.irqn == TIM4_IRQn);
static_assert(sim::soc::kTim5.irqn == TIM5_IRQn);
static_assert(sim::soc::kTim10.irqn == TIM1_UP_TIM10_IRQn);
// Indexed by controller, then stream, both from 0, so DMA2 stream 3 is [1][3]. The numbers are
// listed one by one because the vendor's stream interrupts are not consecutive: DMA1 stream 7 lies
// well apart from streams 0 to 6.
constexpr int kVendorDmaIrqn[2][8] = {
    {DMA1_Stream0_IRQn, DMA1_Stream1_IRQn, DMA1_Stream2_IRQn, DMA1_Stream3_IRQn, DMA1_Stream4_IRQn,
     DMA1_Stream5_IRQn, DMA1_Stream6_IRQn, DMA1_Stream7_IRQn},
    {DMA2_Stream0_IRQn, DMA2_Stream1_IRQn, DMA2_Stream2_IRQn, DMA2_Stream3_IRQn, DMA2_Stream4_IRQn,
     DMA2_Stream5_IRQn, DMA2_Stream6_IRQn, DMA2_Stream7_IRQn},
};
// Runs at compile time inside the static_assert below, so a single differing stream number stops
// the build.
constexpr bool dma_irqs_are_the_vendors() {
  for (int c = 0; c < 2; ++c)
    for (int s = 0; s < 8; ++s)
      if (sim::soc::kDma[c].stream_irqn[s] != kVendorDmaIrqn[c][s]) return false;
  return true;
}
static_assert(dma_irqs_are_the_vendors());

namespace sim::regs {
// Index 0 is port A and each further index is the next port, the order board_addresses relies on
// when it computes port addresses.
GPIO_TypeDef gpio[9];
RCC_TypeDef rcc;
PWR_TypeDef pwr;
FLASH_TypeDef flash;
EXTI_TypeDef exti;
SYSCFG_TypeDef syscfg;
// Index 0 stands for DMA1 and index 1 for DMA2, here and in dma_stream.
DMA_TypeDef dma[2];
DMA_Stream_TypeDef dma_stream[2][8];
SPI_TypeDef spi1;
I2C_TypeDef i2c3;
USART_TypeDef usart3, usart6;
TIM_TypeDef tim1, tim4, tim5, tim10;
}  // namespace sim::regs

extern "C" {
// The initial values of the four variables in this block are repeated in VendorBinding::power_on,
// so a change to one place has to be made in the other.
uint32_t SystemCoreClock = 16000000U;
// Right shifts of the system clock, indexed by the four-bit AHB prescaler field. Codes 0 to 7 do
// not divide; code 8 shifts by 1, which halves. The step from 4 to 6 is deliberate: code 11
// divides by 16 and code 12 by 64, as the chip has no division by 32.
const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
// The same for the three-bit APB prescaler fields: code 5 shifts by 2, so an HCLK of 168 MHz gives
// a bus clock of 42 MHz.
const uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};
__IO uint32_t uwTick = 0;
uint32_t uwTickPrio = 16U;  // no valid priority until the tick is set up
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;
}

namespace sim {

namespace hal {
namespace {
// A host register block and where it sits on the board.
struct BlockAt {
  // Host addresses, with end one past the last byte; base is the board address of the block's
  // first register.
  std::uintptr_t start, end;
  std::uint32_t base;
};
template <class T>
BlockAt block_at(const T &block, std::uint32_t base) {
  const auto start = reinterpret_cast<std::uintptr_t>(&block);
  return {start, start + sizeof(T), base};
}
// Lists each register block once. The host ranges do not overlap, so the order affects only how
// soon the search in register_address finds a match. A block left out here would have its
// registers reported as address 0.
std::vector<BlockAt> board_addresses() {
  // The peripherals a DMA stream serves first: every transfer asks for their data register.
  std::vector<BlockAt> v = {block_at(regs::spi1, SPI1_BASE), block_at(regs::usart3, USART3_BASE),
                            block_at(regs::usart6, USART6_BASE), block_at(regs::i2c3, I2C3_BASE)};
  // Ports lie 0x400 bytes apart on the board, so index 3 (port D) is at GPIOA_BASE + 0xC00.
  for (unsigned p = 0; p < kPortCount; ++p)
    v.push_back(block_at(regs::gpio[p], GPIOA_BASE + 0x400U * p));
  v.push_back(block_at(regs::rcc, RCC_BASE));
  v.push_back(block_at(regs::pwr, PWR_BASE));
  v.push_back(block_at(regs::flash, FLASH_R_BASE));
  v.push_back(block_at(regs::exti, EXTI_BASE));
  v.push_back(block_at(regs::syscfg, SYSCFG_BASE));
  const std::uint32_t dma_base[2] = {DMA1_BASE, DMA2_BASE};
  const std::uint32_t stream0[2] = {DMA1_Stream0_BASE, DMA2_Stream0_BASE};
  for (unsigned c = 0; c < 2; ++c) {
    v.push_back(block_at(regs::dma[c], dma_base[c]));
    // A stream has six 32-bit registers, 0x18 bytes, and the streams follow one another without
    // gaps: stream 2 starts 0x30 after stream 0.
    for (unsigned s = 0; s < 8; ++s)
      v.push_back(block_at(regs::dma_stream[c][s], stream0[c] + 0x18U * s));
  }
  v.push_back(block_at(regs::tim1, TIM1_BASE));
  v.push_back(block_at(regs::tim4, TIM4_BASE));
  v.push_back(block_at(regs::tim5, TIM5_BASE));
  v.push_back(block_at(regs::tim10, TIM10_BASE));
  return v;
}
}  // namespace

// Translates a host register into the address it has on the board by searching for the block that
// contains it. The list is built on the first call and kept, which works because the blocks are
// globals and never move. A register outside the blocks gives 0, so callers have to treat 0 as "no
// board address".
std::uint32_t register_address(const Reg &r) {
  static const std::vector<BlockAt> blocks = board_addresses();
  const auto a = reinterpret_cast<std::uintptr_t>(&r);
  for (const BlockAt &b : blocks)
    if (a >= b.start && a < b.end)
      return b.base + static_cast<std::uint32_t>((a - b.start) / sizeof(Reg) * 4U);
  return 0;
}
}  // namespace hal

namespace {

// Walks the block as an array of registers and gives register i the id base + i, which is how the
// model learns which register is accessed. A null model unbinds the block.
template <class T>
void bind_block(T &block, RegisterModel *model, unsigned base) {
  static_assert(sizeof(T) % sizeof(Reg) == 0, "a register block is an array of registers");
  Reg *r = reinterpret_cast<Reg *>(&block);
  for (unsigned i = 0; i < sizeof(T) / sizeof(Reg); ++i) {
    r[i].bind(model, base + i);
    // Done on binding and unbinding alike, so what one MCU left in a register is not carried over
    // to the next.
    r[i].poke(0);
  }
}

// Attaching and detaching share this one list, with a null mcu meaning detach, so a block added
// here is both bound and released. The base ids must agree with the numbering inside each model.
void bind_all(Mcu *mcu) {
  // Takes a pointer to one of Mcu's accessor functions and calls it only when there is an MCU;
  // otherwise the result is a null model. The explicit return type gives the different part types
  // their common base pointer.
  auto m = [mcu](auto part) -> RegisterModel * { return mcu ? &(mcu->*part)() : nullptr; };
  // Each port gets 16 ids, more than its ten registers use, so port 2 starts at id 32.
  for (int p = 0; p < kPortCount; ++p)
    bind_block(regs::gpio[p], m(&Mcu::gpio), p * 16u);
  // EXTI and SYSCFG are handled by the GPIO model too, which tells them from the ports by id
  // alone.
  bind_block(regs::exti, m(&Mcu::gpio), Gpio::kExtiBase);
  bind_block(regs::syscfg, m(&Mcu::gpio), Gpio::kSyscfgBase);
  // One model serves the clock, flash and power registers, each block from its own base id.
  bind_block(regs::rcc, m(&Mcu::rcc), 0);
  bind_block(regs::flash, m(&Mcu::rcc), Rcc::kFlashBase);
  bind_block(regs::pwr, m(&Mcu::rcc), Rcc::kPwrBase);
  for (unsigned c = 0; c < 2; ++c) {
    // DMA2's ids start kControllerIds after DMA1's; the static_assert on the DMA id ranges above
    // keeps the two apart.
    bind_block(regs::dma[c], m(&Mcu::dma), c * Dma::kControllerIds);
    for (unsigned s = 0; s < 8; ++s)
      bind_block(regs::dma_stream[c][s], m(&Mcu::dma), Dma::stream_base(c, s));
  }
  // From here on each block has a model to itself, so ids start at 0.
  bind_block(regs::spi1, m(&Mcu::spi1), 0);
  bind_block(regs::i2c3, m(&Mcu::i2c3), 0);
  bind_block(regs::usart3, m(&Mcu::usart3), 0);
  bind_block(regs::usart6, m(&Mcu::usart6), 0);
  bind_block(regs::tim1, m(&Mcu::tim1), 0);
  bind_block(regs::tim4, m(&Mcu::tim4), 0);
  bind_block(regs::tim5, m(&Mcu::tim5), 0);
  bind_block(regs::tim10, m(&Mcu::tim10), 0);
}

// Connects the global register blocks to one MCU at a time. Attaching a second MCU would rebind
// the same blocks to it, and detaching releases all of them whichever MCU is passed. Detach leaves
// no register pointing at a model that is about to go away.
class VendorBinding final : public McuBinding {
 public:
  void attach(Mcu &mcu) override { bind_all(&mcu); }
  void detach(Mcu &) override { bind_all(nullptr); }
  // Library memory back to its reset values (the C runtime's data initialisation on the board).
  void power_on(Mcu &) override {
    // Registers are not touched here, only the library's variables; without this, tick count and
    // clock frequency would survive a simulated power cycle.
    SystemCoreClock = 16000000U;
    uwTick = 0;
    uwTickPrio = 16U;
    uwTickFreq = HAL_TICK_FREQ_DEFAULT;
  }
};

// Has static storage because set_mcu_binding is given its address, and it is defined ahead of
// install so that it is constructed first.
VendorBinding vendor_binding;
// Installed at start-up. This file also defines every register block and library global, so any
// program that touches one of them links the binding too.
struct Install {
  // Runs during static initialisation, so no explicit call is needed to register the binding.
  Install() { set_mcu_binding(&vendor_binding); }
} install;

}  // namespace
}  // namespace sim
