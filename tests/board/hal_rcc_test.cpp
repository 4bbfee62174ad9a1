// Library start-up and clock tree: HAL_Init, the 168 MHz set-up and its limits, the tick and
// HAL_Delay.
#include "mcu_fixture.h"
#include "sim/mcu/systick.h"

using namespace fx;

namespace {

TEST(HalInit, TurnsOnFlashAcceleratorsGroupsPrioritiesAndStartsTheTick) {
  uint32_t acr = 0, group = 0;
  McuBoard b([&] {
    EXPECT_EQ(HAL_Init(), HAL_OK);
    acr = FLASH->ACR;
    group = NVIC_GetPriorityGrouping();
  });
  b.run_ms(10);
  EXPECT_EQ(acr & (FLASH_ACR_ICEN | FLASH_ACR_DCEN | FLASH_ACR_PRFTEN),
            FLASH_ACR_ICEN | FLASH_ACR_DCEN | FLASH_ACR_PRFTEN);
  EXPECT_EQ(group, NVIC_PRIORITYGROUP_4);
  // 0xF0 is 15 << 4, the lowest of the sixteen priorities, so the tick does not pre-empt other
  // interrupts.
  EXPECT_EQ(sim::core().priority(sim::exc::kSysTick), 0xF0);
  EXPECT_EQ(sim::core().systick().load(), 16000u - 1u);  // 1 kHz from the 16 MHz reset clock
  EXPECT_TRUE(g_msp_init_called);
  // The tick runs before any kernel: about one count per millisecond.
  EXPECT_GE(uwTick, 9u);
  EXPECT_LE(uwTick, 10u);
}

TEST(ClockTree, ReachesTheBoardsClocksAndRetunesTheTick) {
  uint32_t hclk = 0, pclk1 = 0, pclk2 = 0, sys = 0;
  McuBoard b([&] {
    boot();
    hclk = HAL_RCC_GetHCLKFreq();
    pclk1 = HAL_RCC_GetPCLK1Freq();
    pclk2 = HAL_RCC_GetPCLK2Freq();
    sys = HAL_RCC_GetSysClockFreq();
  });
  b.run_ms(20);
  EXPECT_EQ(SystemCoreClock, 168000000u);
  EXPECT_EQ(sys, 168000000u);
  EXPECT_EQ(hclk, 168000000u);
  EXPECT_EQ(pclk1, 42000000u);
  EXPECT_EQ(pclk2, 84000000u);
  EXPECT_EQ(sim::core().hz(), 168000000u);
  const sim::ClockTree &c = b.mcu().rcc().clocks();
  // Timers run at twice their bus clock when the APB divider is not 1: 42 MHz becomes 84 MHz and
  // 84 MHz becomes 168 MHz.
  EXPECT_EQ(c.tim_apb1(), 84000000u);
  EXPECT_EQ(c.tim_apb2(), 168000000u);
  // The counter runs from the load value down to zero, so 168000 cycles per millisecond need
  // 167999. The 15999 left from reset would tick 10.5 times too fast.
  EXPECT_EQ(sim::core().systick().load(), 167999u);
  EXPECT_EQ(b.mcu().peek(FLASH->ACR) & FLASH_ACR_LATENCY, 5u);
  EXPECT_EQ(b.mcu().diag().all().size(), 0u);
}

// The crystal's start-up is its own time, not a count of core cycles: switching the core from 16
// to 96 MHz while the crystal starts leaves it ready after its 2 ms all the same.
TEST(ClockTree, CrystalStartUpKeepsItsTimeAcrossACoreClockSwitch) {
  // No firmware body: the test writes the registers itself and moves time on between the writes.
  McuBoard b(nullptr);
  RCC->CR |= RCC_CR_HSEON | RCC_CR_PLLON;  // the PLL from the RC oscillator: 96 MHz
  b.run_us(200);
  ASSERT_NE(b.mcu().rcc().cr() & RCC_CR_PLLRDY, 0u);
  // Wait states go up before the switch, since flash must already be slow enough for 96 MHz when
  // the core speeds up.
  FLASH->ACR = 3;
  // RCC_HCLK_DIV2 is encoded for the APB1 field; the shift by 3 moves it to the APB2 field.
  RCC->CFGR = RCC_CFGR_SW_PLL | RCC_HCLK_DIV4 | (RCC_HCLK_DIV2 << 3);  // APB1 24, APB2 48 MHz
  ASSERT_EQ(sim::core().hz(), 96000000u);
  // Stops at 1.99 ms, just before the crystal is due, and the next 20 us cross that point. Counted
  // in cycles, the 28800 left after 200 us would pass in 300 us at 96 MHz, and the crystal would
  // already be ready here.
  b.board().run_for(sim::Rcc::kHseStartupNs - 200 * kUs - 10 * kUs);
  EXPECT_EQ(b.mcu().rcc().cr() & RCC_CR_HSERDY, 0u);
  b.run_us(20);
  EXPECT_NE(b.mcu().rcc().cr() & RCC_CR_HSERDY, 0u);
}

TEST(ClockTree, MissingCrystalFailsTheOscillatorStartAfterItsTimeOut) {
  HAL_StatusTypeDef result = HAL_OK;
  uint64_t took = 0;
  sim::McuConfig no_crystal;
  // Zero stands for a board without a crystal, so HSERDY never comes and the start has to give up
  // by its time-out.
  no_crystal.hse_hz = 0;
  McuBoard b(
      [&] {
        HAL_Init();
        uint64_t t0 = sim::core().now_ns();
        result = clock_168mhz();
        took = sim::core().now_ns() - t0;
      },
      no_crystal);
  // Must outlast the 100 ms time-out, or the body would not get as far as storing its result.
  b.run_ms(300);
  EXPECT_EQ(result, HAL_TIMEOUT);
  EXPECT_GE(took, 100 * kMs);
  EXPECT_LT(took, 110 * kMs);
  EXPECT_EQ(SystemCoreClock, 16000000u);
  EXPECT_EQ(sim::core().hz(), 16000000u);
}

struct PllCase {
  const char *what;
  uint32_t m, n, p, q;
};
void PrintTo(const PllCase &c, std::ostream *os) {
  *os << c.what;
}

class BadPll : public ::testing::TestWithParam<PllCase> {};

TEST_P(BadPll, IsRefusedAndChangesNothing) {
  static PllCase c;
  c = GetParam();
  HAL_StatusTypeDef result = HAL_OK;
  uint32_t cfg_before = 0, cfg_after = 0, cr_after = 0;
  McuBoard b([&] {
    HAL_Init();
    cfg_before = RCC->PLLCFGR;
    RCC_OscInitTypeDef o = {};
    o.OscillatorType = RCC_OSCILLATORTYPE_HSE;
    o.HSEState = RCC_HSE_ON;
    o.PLL.PLLState = RCC_PLL_ON;
    o.PLL.PLLSource = RCC_PLLSOURCE_HSE;
    o.PLL.PLLM = c.m;
    o.PLL.PLLN = c.n;
    o.PLL.PLLP = c.p;
    o.PLL.PLLQ = c.q;
    result = HAL_RCC_OscConfig(&o);
    cfg_after = RCC->PLLCFGR;
    cr_after = RCC->CR;
  });
  b.run_ms(5);
  EXPECT_EQ(result, HAL_ERROR) << c.what;
  EXPECT_EQ(cfg_after, cfg_before);
  // Turning the crystal on is a valid request by itself, yet neither oscillator starts: the PLL
  // values are checked before anything is switched.
  EXPECT_EQ(cr_after & (RCC_CR_HSEON | RCC_CR_PLLON), 0u);
}

// The values assume a 12 MHz crystal. M = 6 gives 2 MHz into the VCO, so N = 49 makes 98 MHz, N =
// 217 makes 434 MHz, and N = 192 with P = 2 makes a 192 MHz system clock. M = 24 leaves 0.5 MHz at
// the input.
INSTANTIATE_TEST_SUITE_P(Limits, BadPll,
                         ::testing::Values(PllCase{"PLLM below 2", 1, 168, 2, 4},
                                           PllCase{"PLLM above 63", 64, 168, 2, 4},
                                           PllCase{"VCO input below 1 MHz", 24, 336, 2, 7},
                                           PllCase{"VCO output below 100 MHz", 6, 49, 2, 4},
                                           PllCase{"VCO output above 432 MHz", 6, 217, 2, 9},
                                           PllCase{"PLLN above 432", 12, 433, 4, 9},
                                           PllCase{"PLLP 3", 6, 168, 3, 4},
                                           PllCase{"PLLQ below 2", 6, 168, 2, 1},
                                           PllCase{"PLLQ above 15", 6, 168, 2, 16},
                                           PllCase{"SYSCLK above 168 MHz", 6, 192, 2, 8}));

struct ClkCase {
  const char *what;
  uint32_t ahb, apb1, apb2, latency;
};
void PrintTo(const ClkCase &c, std::ostream *os) {
  *os << c.what;
}

class BadBusClocks : public ::testing::TestWithParam<ClkCase> {};

TEST_P(BadBusClocks, AreRefusedAndLeaveTheCoreClock) {
  static ClkCase c;
  c = GetParam();
  HAL_StatusTypeDef result = HAL_OK;
  uint32_t cfgr_before = 0, cfgr_after = 0;
  McuBoard b([&] {
    HAL_Init();
    RCC_OscInitTypeDef o = {};
    o.OscillatorType = RCC_OSCILLATORTYPE_HSE;
    o.HSEState = RCC_HSE_ON;
    // In field order: state, source, M, N, P, Q. 12 MHz / 6 * 168 / 2 gives 168 MHz. The PLL now
    // runs but is not selected, so the core stays at 16 MHz until HAL_RCC_ClockConfig switches it.
    o.PLL = {RCC_PLL_ON, RCC_PLLSOURCE_HSE, 6, 168, 2, 4};
    ASSERT_EQ(HAL_RCC_OscConfig(&o), HAL_OK);
    cfgr_before = RCC->CFGR;
    RCC_ClkInitTypeDef k = {};
    k.ClockType =
        RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
    k.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    k.AHBCLKDivider = c.ahb;
    k.APB1CLKDivider = c.apb1;
    k.APB2CLKDivider = c.apb2;
    result = HAL_RCC_ClockConfig(&k, c.latency);
    cfgr_after = RCC->CFGR;
  });
  b.run_ms(10);
  EXPECT_EQ(result, HAL_ERROR) << c.what;
  EXPECT_EQ(cfgr_after, cfgr_before);
  EXPECT_EQ(SystemCoreClock, 16000000u);
  EXPECT_EQ(sim::core().hz(), 16000000u);
}

// With the core at 168 MHz, APB1 may reach 42 MHz and APB2 84 MHz, so dividers of 2 and 1 are each
// one step too small. That speed also needs 5 wait states.
INSTANTIATE_TEST_SUITE_P(
    Limits, BadBusClocks,
    ::testing::Values(ClkCase{"APB1 at 84 MHz", RCC_SYSCLK_DIV1, RCC_HCLK_DIV2, RCC_HCLK_DIV2, 5},
                      ClkCase{"APB2 at 168 MHz", RCC_SYSCLK_DIV1, RCC_HCLK_DIV4, RCC_HCLK_DIV1, 5},
                      ClkCase{"4 wait states at 168 MHz", RCC_SYSCLK_DIV1, RCC_HCLK_DIV4,
                              RCC_HCLK_DIV2, 4},
                      ClkCase{"unknown AHB divider", 0x50, RCC_HCLK_DIV4, RCC_HCLK_DIV2, 5},
                      ClkCase{"unknown APB divider", RCC_SYSCLK_DIV1, 0x0200, RCC_HCLK_DIV2, 5},
                      ClkCase{"latency 8", RCC_SYSCLK_DIV1, RCC_HCLK_DIV4, RCC_HCLK_DIV2, 8}));

TEST(ClockTree, NullRecordsAreRefused) {
  HAL_StatusTypeDef a = HAL_OK, c = HAL_OK;
  McuBoard b([&] {
    HAL_Init();
    a = HAL_RCC_OscConfig(nullptr);
    c = HAL_RCC_ClockConfig(nullptr, 5);
  });
  b.run_ms(2);
  EXPECT_EQ(a, HAL_ERROR);
  EXPECT_EQ(c, HAL_ERROR);
}

class Delay : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Delay, BusyWaitsAtLeastTheTimeAtEitherClock) {
  static uint32_t ms;
  ms = GetParam();
  uint64_t slow = 0, fast = 0;
  McuBoard b([&] {
    HAL_Init();
    uint64_t t0 = sim::core().now_ns();
    HAL_Delay(ms);
    slow = sim::core().now_ns() - t0;
    EXPECT_EQ(clock_168mhz(), HAL_OK);
    t0 = sim::core().now_ns();
    // The second delay depends on the tick being retuned by the clock change. With the old load a
    // tick would last about 95 us, and a 7 ms delay would end in under 1 ms.
    HAL_Delay(ms);
    fast = sim::core().now_ns() - t0;
  });
  b.run_ms(100);
  for (uint64_t took : {slow, fast}) {
    EXPECT_GE(took, uint64_t{ms} * kMs);
    // HAL_Delay adds one tick because the current one may be nearly over, so 7 ms may take up to 8
    // ms and even 0 may take 1 ms. The 10 us covers the calls around it.
    EXPECT_LE(took, uint64_t{ms + 1} * kMs + 10 * kUs);
  }
}

INSTANTIATE_TEST_SUITE_P(Ms, Delay, ::testing::Values(0u, 1u, 7u));

}  // namespace
