// Register tables: accesses the models do not cover report themselves (a reserved word, a
// register without a model, a read-only register, bits without an effect), and what the model does
// cover stays silent.
#include <ostream>

#include "mcu_fixture.h"

using namespace fx;

namespace {

// The access is a plain function pointer, so each table row can hold only a lambda without
// captures that touches registers directly.
struct AccessCase {
  const char *what;
  void (*access)();
  int kind;  // -1 silent, else a sim::DiagKind
  const char *text;
};
void PrintTo(const AccessCase &c, std::ostream *os) {
  *os << c.what;
}

class RegisterAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(RegisterAccess, ReportsWhatTheModelDoesNotCover) {
  // The board's lambda captures nothing, so it reaches the case through static storage. The
  // assignment is a separate statement because a static initialiser would run only once and keep
  // the first case for every later one.
  static AccessCase c;
  c = GetParam();
  McuBoard b([] {
    __HAL_RCC_GPIOC_CLK_ENABLE();
    __HAL_RCC_SYSCFG_CLK_ENABLE();
    __HAL_RCC_PWR_CLK_ENABLE();
    c.access();
  });
  b.run_us(10);
  const auto &diag = b.mcu().diag();
  // Silent cases end here, since their kind is no DiagKind. The failure text checks for an empty
  // list before it takes element 0.
  if (c.kind < 0) {
    EXPECT_EQ(diag.all().size(), 0u) << (diag.all().empty() ? "" : diag.all()[0].text);
    return;
  }
  const auto kind = static_cast<sim::DiagKind>(c.kind);
  // Exactly one report is required, so a read-modify-write such as RCC->CR |= RCC_CR_CSSON must
  // not report its read as well as its write. The assertion also stops the test before element 0
  // of an empty list is used.
  ASSERT_EQ(diag.all().size(), 1u);
  EXPECT_EQ(diag.all()[0].kind, kind) << diag.all()[0].text;
  EXPECT_TRUE(diag.contains(kind, c.text)) << diag.all()[0].text;
}

// Held as int so that the table can mix them with -1; the test casts them back to DiagKind.
constexpr int kNotModelled = static_cast<int>(sim::DiagKind::kNotModelled);
constexpr int kMisuse = static_cast<int>(sim::DiagKind::kMisuse);

INSTANTIATE_TEST_SUITE_P(
    Table, RegisterAccess,
    ::testing::Values(
        AccessCase{"a reserved RCC word written is misuse", [] { RCC->RESERVED0 = 1; }, kMisuse,
                   "write to reserved RCC offset 0x1C"},
        AccessCase{"a reserved SYSCFG word read is misuse",
                   [] { (void)static_cast<uint32_t>(SYSCFG->RESERVED[1]); }, kMisuse,
                   "read of reserved SYSCFG offset 0x1C"},
        AccessCase{"a flash programming register read is not modelled",
                   [] { (void)static_cast<uint32_t>(FLASH->SR); }, kNotModelled,
                   "read of FLASH->SR"},
        AccessCase{"a flash key written is not modelled", [] { FLASH->KEYR = 0x45670123u; },
                   kNotModelled, "write to FLASH->KEYR (ignored)"},
        AccessCase{"the input data register written is misuse", [] { GPIOC->IDR = 1; }, kMisuse,
                   "write to read-only GPIOC->IDR"},
        AccessCase{"the clock security system is not modelled", [] { RCC->CR |= RCC_CR_CSSON; },
                   kNotModelled, "RCC->CR: bits 0x00080000 have no effect"},
        AccessCase{"an event mask on an EXTI line is not modelled", [] { EXTI->EMR = 1u << 3; },
                   kNotModelled, "EXTI->EMR: bits 0x00000008"},
        AccessCase{"the GPIO lock is not modelled", [] { GPIOC->LCKR = 1u << 16; }, kNotModelled,
                   "GPIOC->LCKR"},
        AccessCase{"PWR settings besides the voltage scale are not modelled",
                   [] { PWR->CR |= PWR_CR_DBP; }, kNotModelled, "PWR->CR: bits 0x00000100"},
        AccessCase{"modelled registers written with their modelled bits stay silent",
                   [] {
                     GPIOC->MODER = 0x5u;
                     GPIOC->BSRR = 1u;
                     RCC->CR |= RCC_CR_HSEON;
                     RCC->CIR = 0x00BF0000u;  // clearing ready flags that never set
                     SYSCFG->EXTICR[1] = 0x2u;
                     EXTI->IMR = 1u << 4;
                     // A plain assignment leaves DBP clear; that bit would be reported, as the row
                     // above shows.
                     PWR->CR = PWR_CR_VOS;
                     FLASH->ACR = FLASH_ACR_LATENCY & 5u;
                     (void)static_cast<uint32_t>(RCC->BDCR);
                   },
                   -1, ""}));

// A write that changes bits without an effect in the model is still kept, so it reads back.
TEST(RegisterTable, KeepsBitsWithoutAnEffectSoTheyReadBack) {
  // Captured by reference and declared before the board, so they outlive the lambda that fills
  // them.
  std::uint32_t lckr = 0, cr = 0;
  McuBoard b([&] {
    __HAL_RCC_GPIOC_CLK_ENABLE();
    GPIOC->LCKR = 0x00010005u;
    lckr = GPIOC->LCKR;
    RCC->CR |= RCC_CR_CSSON;
    cr = RCC->CR;
  });
  b.run_us(10);
  EXPECT_EQ(lckr, 0x00010005u);
  // CR holds other bits too, so only the CSSON bit is compared.
  EXPECT_NE(cr & RCC_CR_CSSON, 0u);
}

// Observation reads without reporting or side effects.
TEST(RegisterTable, PeekingAnUncoveredRegisterReportsNothing) {
  // The firmware is empty, so a report could come only from the peek; the table shows that a
  // firmware read of FLASH->SR is reported.
  McuBoard b([] {});
  b.run_us(10);
  EXPECT_EQ(b.mcu().peek(FLASH->CR), 0x80000000u);  // its reset value, not 0
  EXPECT_TRUE(b.mcu().diag().all().empty());
}

}  // namespace

// Named fields: what a model reads and writes through them, at the edges of a word.
TEST(RegisterField, ReadsAndWritesItsOwnBitsOnly) {
  constexpr sim::Field stop{12, 2}, top{31}, whole{0, 32};
  EXPECT_EQ(stop.mask(), 0x3000u);
  EXPECT_EQ(stop.of(0xFFFF2FFFu), 2u);
  EXPECT_EQ(stop.with(0xFFFFFFFFu, 1), 0xFFFFDFFFu);
  EXPECT_EQ(stop.place(7), 0x3000u);  // cut to its width
  EXPECT_TRUE(top.in(0x80000000u));
  EXPECT_FALSE(top.in(0x7FFFFFFFu));
  EXPECT_EQ(whole.mask(), 0xFFFFFFFFu);
  EXPECT_EQ(whole.of(0xDEADBEEFu), 0xDEADBEEFu);
  // A channel's copy, and every channel's at once (CCxNE of four timer channels).
  constexpr sim::Field oc1m{4, 3}, cc1ne{2};
  EXPECT_EQ(oc1m.step(1, 8).mask(), 0x7000u);
  EXPECT_EQ(cc1ne.every(4, 4), 0x4444u);
  EXPECT_EQ(sim::bits(stop, top), 0x80003000u);
}
