// Clock tree set-up: oscillators, PLL, system clock switch and bus dividers, with the limits of
// the STM32F407 checked before anything is changed.
#include "hal_internal.h"

using namespace sim::hal;

namespace {
// Time limits in milliseconds of the library tick. Each wait_flag call starts its own period, so
// switching the PLL off and on again can take up to about twice this value.
constexpr uint32_t kPllTimeoutMs = 2U;
constexpr uint32_t kHsiTimeoutMs = 2U;
constexpr uint32_t kClockSwitchTimeoutMs = 5000U;

// Accepts the divider as it stands in the HPRE field, bits 4 to 7: 0 for undivided, or 0x80 to
// 0xF0 in steps of 0x10. A value such as 0x85 would spill into neighbouring bits and is refused.
bool valid_ahb(uint32_t d) {
  return d == 0 || (d >= 0x80U && d <= 0xF0U && (d & 0x0FU) == 0);
}
bool valid_apb(uint32_t d) {
  return d == RCC_HCLK_DIV1 || d == RCC_HCLK_DIV2 || d == RCC_HCLK_DIV4 || d == RCC_HCLK_DIV8 ||
         d == RCC_HCLK_DIV16;
}
// Turns the HPRE field into a right shift: 0x90 selects table entry 9, a shift of 2, so the clock
// is divided by 4.
uint32_t ahb_shift(uint32_t hpre_field) {
  return AHBPrescTable[(hpre_field >> 4) & 0xFU];
}
// Expects the field at the PPRE1 position, bits 10 to 12. PPRE2 sits three bits higher, so callers
// shift it down by 3 first. RCC_HCLK_DIV4 gives entry 5, a shift of 2.
uint32_t apb_shift(uint32_t ppre_field) {
  return APBPrescTable[(ppre_field >> 10) & 0x7U];
}

// PLL output from a configuration, with the library's own oscillator values.
uint32_t pll_out(uint32_t source, uint32_t m, uint32_t n, uint32_t p) {
  uint32_t in = source == RCC_PLLSOURCE_HSE ? HSE_VALUE : HSI_VALUE;
  // The input is divided by m first, and the product is formed in 64 bits so that it cannot
  // overflow before the division by p. Neither m nor p may be 0; callers that read m from the
  // register test it.
  return static_cast<uint32_t>(static_cast<uint64_t>(in) / m * n / p);
}

// Reads the source the hardware is really using, not the one requested in the SW bits; the two
// differ while a switch is under way.
uint32_t sysclk_source_status() {
  return RCC->CFGR & RCC_CFGR_SWS;
}
bool pll_feeds_sysclk() {
  return sysclk_source_status() == RCC_CFGR_SWS_PLL;
}
// The external oscillator counts as in use when it drives the system clock directly or as the
// input of the PLL that does. Stopping it in either case would stop the core's clock.
bool hse_feeds_sysclk() {
  return sysclk_source_status() == RCC_CFGR_SWS_HSE ||
         (pll_feeds_sysclk() && (RCC->PLLCFGR & RCC_PLLCFGR_PLLSRC) != 0U);
}

// Waits for a CR bit to reach the wanted level; false means it had not when the time ran out.
bool wait_flag(uint32_t mask, bool set, uint32_t timeout) {
  uint32_t start = HAL_GetTick();
  return wait_for([&] { return ((RCC->CR & mask) != 0U) == set; }, start, timeout);
}
}  // namespace

extern "C" {

// Validates the record, then applies the external oscillator, the internal one and the PLL in that
// order, so that the PLL finds its input already running. A failure in the second part can leave
// the earlier steps applied.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *o) {
  enter();
  if (o == nullptr) return HAL_ERROR;
  if (o->OscillatorType > 0xFU) return HAL_ERROR;
  // Check every setting first, so that a bad record changes nothing.
  bool hse = (o->OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0U;
  bool hsi = (o->OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0U;
  if (hse && o->HSEState != RCC_HSE_OFF && o->HSEState != RCC_HSE_ON &&
      o->HSEState != RCC_HSE_BYPASS)
    return HAL_ERROR;
  // The trim value has 5 bits; it is later shifted by 3 into bits 3 to 7 of CR, the 0xF8 mask.
  if (hsi && (o->HSIState > RCC_HSI_ON || o->HSICalibrationValue > 0x1FU)) return HAL_ERROR;
  if ((o->OscillatorType & RCC_OSCILLATORTYPE_LSE) && o->LSEState != RCC_LSE_OFF &&
      o->LSEState != RCC_LSE_ON && o->LSEState != RCC_LSE_BYPASS)
    return HAL_ERROR;
  if ((o->OscillatorType & RCC_OSCILLATORTYPE_LSI) && o->LSIState > RCC_LSI_ON) return HAL_ERROR;
  const RCC_PLLInitTypeDef &p = o->PLL;
  if (p.PLLState > RCC_PLL_ON) return HAL_ERROR;
  if (p.PLLState == RCC_PLL_ON) {
    if (p.PLLSource != RCC_PLLSOURCE_HSE && p.PLLSource != RCC_PLLSOURCE_HSI) return HAL_ERROR;
    if (p.PLLM < 2U || p.PLLM > 63U || p.PLLN < 50U || p.PLLN > 432U) return HAL_ERROR;
    if (p.PLLP != 2U && p.PLLP != 4U && p.PLLP != 6U && p.PLLP != 8U) return HAL_ERROR;
    if (p.PLLQ < 2U || p.PLLQ > 15U) return HAL_ERROR;
    // The PLL input must be 1 to 2 MHz, the VCO 100 to 432 MHz and the output at most 168 MHz.
    // From the 16 MHz internal oscillator, M 16, N 336 and P 2 give 1, 336 and 168 MHz, which just
    // passes.
    uint32_t in = (p.PLLSource == RCC_PLLSOURCE_HSE ? HSE_VALUE : HSI_VALUE) / p.PLLM;
    uint64_t vco = static_cast<uint64_t>(in) * p.PLLN;
    if (in < 1000000U || in > 2000000U || vco < 100000000ULL || vco > 432000000ULL)
      return HAL_ERROR;
    if (vco / p.PLLP > 168000000ULL) return HAL_ERROR;
  }
  // Asking for these oscillators to be off needs no report, which matches HAL_RCC_GetOscConfig
  // giving both as off.
  if ((o->OscillatorType & (RCC_OSCILLATORTYPE_LSE | RCC_OSCILLATORTYPE_LSI)) &&
      (o->LSEState != RCC_LSE_OFF || o->LSIState != RCC_LSI_OFF))
    not_modelled("low-speed oscillators LSE and LSI");

  if (hse) {
    // While the oscillator drives the core, only switching it off is an error. Any other accepted
    // state succeeds without a register write.
    if (hse_feeds_sysclk()) {
      if (o->HSEState == RCC_HSE_OFF) return HAL_ERROR;
    } else {
      uint32_t want_byp = o->HSEState == RCC_HSE_BYPASS ? RCC_CR_HSEBYP : 0U;
      uint32_t cr = RCC->CR;
      // An oscillator that is already on in the wanted bypass mode is not restarted, so users of
      // its clock see no gap; the ready flag is still awaited below.
      bool already =
          o->HSEState != RCC_HSE_OFF && (cr & RCC_CR_HSEON) && (cr & RCC_CR_HSEBYP) == want_byp;
      if (!already) {
        // The bypass can only change while the oscillator is off.
        CLEAR_BIT(RCC->CR, RCC_CR_HSEON);
        // The ready flag drops some time after the enable bit, and the bypass bit must wait for
        // that.
        if (!wait_flag(RCC_CR_HSERDY, false, HSE_STARTUP_TIMEOUT)) return HAL_TIMEOUT;
        MODIFY_REG(RCC->CR, RCC_CR_HSEBYP, want_byp);
        if (o->HSEState != RCC_HSE_OFF) SET_BIT(RCC->CR, RCC_CR_HSEON);
      }
      if (o->HSEState != RCC_HSE_OFF && !wait_flag(RCC_CR_HSERDY, true, HSE_STARTUP_TIMEOUT))
        return HAL_TIMEOUT;
    }
  }
  if (hsi) {
    // An internal oscillator that runs the core, directly or through the PLL, cannot be switched
    // off, but its trim may change while it runs.
    if (sysclk_source_status() == RCC_CFGR_SWS_HSI ||
        (pll_feeds_sysclk() && (RCC->PLLCFGR & RCC_PLLCFGR_PLLSRC) == 0U)) {
      if (o->HSIState == RCC_HSI_OFF) return HAL_ERROR;
      MODIFY_REG(RCC->CR, 0xF8U, o->HSICalibrationValue << 3);
    } else if (o->HSIState != RCC_HSI_OFF) {
      MODIFY_REG(RCC->CR, 0xF8U, o->HSICalibrationValue << 3);
      SET_BIT(RCC->CR, RCC_CR_HSION);
      if (!wait_flag(RCC_CR_HSIRDY, true, kHsiTimeoutMs)) return HAL_TIMEOUT;
    } else {
      CLEAR_BIT(RCC->CR, RCC_CR_HSION);
      if (!wait_flag(RCC_CR_HSIRDY, false, kHsiTimeoutMs)) return HAL_TIMEOUT;
    }
  }
  // RCC_PLL_NONE leaves the PLL as it is, so oscillators can be changed on their own.
  if (p.PLLState != RCC_PLL_NONE) {
    if (pll_feeds_sysclk()) {
      // The PLL that runs the core cannot be reprogrammed; asking for its current settings is fine.
      if (p.PLLState == RCC_PLL_OFF) return HAL_ERROR;
      uint32_t cfg = RCC->PLLCFGR;
      // The register fields are decoded into the units of the record before the comparison. The P
      // field holds 0 to 3 for a division by 2, 4, 6 or 8, hence the plus one and doubling.
      if ((cfg & RCC_PLLCFGR_PLLSRC) != p.PLLSource || (cfg & RCC_PLLCFGR_PLLM) != p.PLLM ||
          ((cfg & RCC_PLLCFGR_PLLN) >> 6) != p.PLLN ||
          (((cfg & RCC_PLLCFGR_PLLP) >> 16) + 1U) * 2U != p.PLLP ||
          ((cfg & RCC_PLLCFGR_PLLQ) >> 24) != p.PLLQ)
        return HAL_ERROR;
      return HAL_OK;
    }
    // The PLL settings may only be written while it is stopped, so it is switched off and its
    // ready flag awaited even if it is about to be started again.
    CLEAR_BIT(RCC->CR, RCC_CR_PLLON);
    if (!wait_flag(RCC_CR_PLLRDY, false, kPllTimeoutMs)) return HAL_TIMEOUT;
    if (p.PLLState == RCC_PLL_ON) {
      // P is coded as P / 2 - 1, so 2 becomes 0 and 8 becomes 3. Source HSI, M 16, N 336, P 2 and
      // Q 7 give 0x07005410.
      WRITE_REG(RCC->PLLCFGR, p.PLLSource | p.PLLM | (p.PLLN << 6) | (((p.PLLP >> 1) - 1U) << 16) |
                                  (p.PLLQ << 24));
      SET_BIT(RCC->CR, RCC_CR_PLLON);
      if (!wait_flag(RCC_CR_PLLRDY, true, kPllTimeoutMs)) return HAL_TIMEOUT;
    }
  }
  return HAL_OK;
}

// Works out the clocks that would result and refuses the call before the first write if one is out
// of range. Then wait states, dividers and source change in an order that depends on whether the
// wait states rise or fall.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *c, uint32_t FLatency) {
  enter();
  if (c == nullptr || FLatency > FLASH_LATENCY_7 || c->ClockType == 0U || c->ClockType > 0xFU)
    return HAL_ERROR;
  // Starting from the current register means that parts not selected in ClockType enter the checks
  // with their present values. PPRE2 is moved down to the PPRE1 position so that both buses share
  // the same coding.
  uint32_t cfgr = RCC->CFGR;
  uint32_t sw = cfgr & RCC_CFGR_SW, hpre = cfgr & RCC_CFGR_HPRE;
  uint32_t ppre1 = cfgr & RCC_CFGR_PPRE1, ppre2 = (cfgr & RCC_CFGR_PPRE2) >> 3;
  if (c->ClockType & RCC_CLOCKTYPE_SYSCLK) {
    if (c->SYSCLKSource > RCC_SYSCLKSOURCE_PLLCLK) return HAL_ERROR;
    sw = c->SYSCLKSource;
  }
  if (c->ClockType & RCC_CLOCKTYPE_HCLK) {
    if (!valid_ahb(c->AHBCLKDivider)) return HAL_ERROR;
    hpre = c->AHBCLKDivider;
  }
  if (c->ClockType & RCC_CLOCKTYPE_PCLK1) {
    if (!valid_apb(c->APB1CLKDivider)) return HAL_ERROR;
    ppre1 = c->APB1CLKDivider;
  }
  if (c->ClockType & RCC_CLOCKTYPE_PCLK2) {
    if (!valid_apb(c->APB2CLKDivider)) return HAL_ERROR;
    ppre2 = c->APB2CLKDivider;
  }
  // The clocks that would result, checked against the device's limits.
  uint32_t cr = RCC->CR;
  uint32_t sysclk = 0;
  bool ready = false;
  if (sw == RCC_SYSCLKSOURCE_HSI) {
    sysclk = HSI_VALUE;
    ready = (cr & RCC_CR_HSIRDY) != 0U;
  } else if (sw == RCC_SYSCLKSOURCE_HSE) {
    sysclk = HSE_VALUE;
    ready = (cr & RCC_CR_HSERDY) != 0U;
  } else {
    uint32_t pc = RCC->PLLCFGR;
    uint32_t m = pc & RCC_PLLCFGR_PLLM, n = (pc & RCC_PLLCFGR_PLLN) >> 6;
    uint32_t pp = (((pc & RCC_PLLCFGR_PLLP) >> 16) + 1U) * 2U;
    sysclk = m ? pll_out(pc & RCC_PLLCFGR_PLLSRC, m, n, pp) : 0U;
    ready = (cr & RCC_CR_PLLRDY) != 0U;
  }
  // The source has to be running only if this call switches to it; changing just a divider skips
  // the test.
  if ((c->ClockType & RCC_CLOCKTYPE_SYSCLK) && !ready) return HAL_ERROR;
  // With a 168 MHz system clock, an undivided AHB, APB1 divided by 4 and APB2 by 2, the results
  // are 168, 42 and 84 MHz, each bus exactly at its limit.
  uint32_t hclk = sysclk >> ahb_shift(hpre);
  uint32_t pclk1 = hclk >> apb_shift(ppre1);
  uint32_t pclk2 = hclk >> apb_shift(ppre2);
  // Voltage scale 1 allows 168 MHz and scale 2 allows 144 MHz. Without the PWR clock, scale 1 is
  // assumed.
  bool scale1 = (PWR->CR & PWR_CR_VOS) != 0U || !__HAL_RCC_PWR_IS_CLK_ENABLED();
  if (sysclk > (scale1 ? 168000000U : 144000000U) || pclk1 > 42000000U || pclk2 > 84000000U)
    return HAL_ERROR;
  if (hclk > sim::Rcc::max_hclk_for_latency(FLatency)) return HAL_ERROR;

  // More wait states before the clock goes up, fewer only after it came down.
  if (FLatency > __HAL_FLASH_GET_LATENCY()) {
    __HAL_FLASH_SET_LATENCY(FLatency);
    // The latency is read back, and the clock is not raised unless the flash has taken the new
    // value.
    if (__HAL_FLASH_GET_LATENCY() != FLatency) return HAL_ERROR;
  }
  if (c->ClockType & RCC_CLOCKTYPE_HCLK) {
    // Slowest buses while AHB changes, so that no bus runs over its limit in between.
    if (c->ClockType & RCC_CLOCKTYPE_PCLK1) MODIFY_REG(RCC->CFGR, RCC_CFGR_PPRE1, RCC_HCLK_DIV16);
    if (c->ClockType & RCC_CLOCKTYPE_PCLK2)
      MODIFY_REG(RCC->CFGR, RCC_CFGR_PPRE2, RCC_HCLK_DIV16 << 3);
    MODIFY_REG(RCC->CFGR, RCC_CFGR_HPRE, c->AHBCLKDivider);
  }
  if (c->ClockType & RCC_CLOCKTYPE_SYSCLK) {
    MODIFY_REG(RCC->CFGR, RCC_CFGR_SW, c->SYSCLKSource);
    uint32_t start = HAL_GetTick();
    // The status field lies two bits above the request field, so a source value of 2 for the PLL
    // shows up as 8 when the switch is done.
    if (!wait_for([&] { return (RCC->CFGR & RCC_CFGR_SWS) == (c->SYSCLKSource << 2); }, start,
                  kClockSwitchTimeoutMs))
      return HAL_TIMEOUT;
  }
  if (FLatency < __HAL_FLASH_GET_LATENCY()) {
    __HAL_FLASH_SET_LATENCY(FLatency);
    if (__HAL_FLASH_GET_LATENCY() != FLatency) return HAL_ERROR;
  }
  // Final bus dividers, written last because the AHB step above may have parked both buses at a
  // division by 16.
  if (c->ClockType & RCC_CLOCKTYPE_PCLK1) MODIFY_REG(RCC->CFGR, RCC_CFGR_PPRE1, c->APB1CLKDivider);
  if (c->ClockType & RCC_CLOCKTYPE_PCLK2)
    MODIFY_REG(RCC->CFGR, RCC_CFGR_PPRE2, c->APB2CLKDivider << 3);

  // SystemCoreClock holds the AHB clock, not the system clock; the other frequency functions and
  // the tick set-up depend on it.
  SystemCoreClock = HAL_RCC_GetSysClockFreq() >> ahb_shift(RCC->CFGR & RCC_CFGR_HPRE);
  // The tick follows the new clock at the priority it had.
  HAL_InitTick(uwTickPrio);
  return HAL_OK;
}

// Computes the frequency from the source in use and the fixed oscillator values. A PLL divider M
// of 0 gives 0 instead of a division by zero.
uint32_t HAL_RCC_GetSysClockFreq(void) {
  enter();
  switch (RCC->CFGR & RCC_CFGR_SWS) {
    case RCC_CFGR_SWS_HSE:
      return HSE_VALUE;
    case RCC_CFGR_SWS_PLL: {
      uint32_t pc = RCC->PLLCFGR;
      uint32_t m = pc & RCC_PLLCFGR_PLLM, n = (pc & RCC_PLLCFGR_PLLN) >> 6;
      uint32_t p = (((pc & RCC_PLLCFGR_PLLP) >> 16) + 1U) * 2U;
      return m ? pll_out(pc & RCC_PLLCFGR_PLLSRC, m, n, p) : 0U;
    }
    default:
      return HSI_VALUE;
  }
}

// Returns the stored value. After direct writes to the clock registers it stays old until
// SystemCoreClockUpdate is called.
uint32_t HAL_RCC_GetHCLKFreq(void) {
  enter();
  return SystemCoreClock;
}

// Combines the stored AHB clock with the divider read from the register now: 168 MHz with a shift
// of 2 gives 42 MHz. HAL_I2C_Init derives its bus timing from this.
uint32_t HAL_RCC_GetPCLK1Freq(void) {
  enter();
  return SystemCoreClock >> apb_shift(RCC->CFGR & RCC_CFGR_PPRE1);
}

uint32_t HAL_RCC_GetPCLK2Freq(void) {
  enter();
  return SystemCoreClock >> apb_shift((RCC->CFGR & RCC_CFGR_PPRE2) >> 3);
}

void HAL_RCC_GetOscConfig(RCC_OscInitTypeDef *o) {
  enter();
  if (o == nullptr) return;
  uint32_t cr = RCC->CR, pc = RCC->PLLCFGR;
  o->OscillatorType = RCC_OSCILLATORTYPE_HSE | RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_LSE |
                      RCC_OSCILLATORTYPE_LSI;
  // The bypass bit is tested first, since a bypassed oscillator normally has its enable bit set
  // too and would otherwise be reported as plain on.
  o->HSEState = (cr & RCC_CR_HSEBYP)  ? RCC_HSE_BYPASS
                : (cr & RCC_CR_HSEON) ? RCC_HSE_ON
                                      : RCC_HSE_OFF;
  o->HSIState = (cr & RCC_CR_HSION) ? RCC_HSI_ON : RCC_HSI_OFF;
  o->HSICalibrationValue = (cr & 0xF8U) >> 3;
  o->LSEState = RCC_LSE_OFF;
  o->LSIState = RCC_LSI_OFF;
  // The PLL is reported as on or off, never as RCC_PLL_NONE.
  o->PLL.PLLState = (cr & RCC_CR_PLLON) ? RCC_PLL_ON : RCC_PLL_OFF;
  o->PLL.PLLSource = pc & RCC_PLLCFGR_PLLSRC;
  o->PLL.PLLM = pc & RCC_PLLCFGR_PLLM;
  o->PLL.PLLN = (pc & RCC_PLLCFGR_PLLN) >> 6;
  o->PLL.PLLP = (((pc & RCC_PLLCFGR_PLLP) >> 16) + 1U) * 2U;
  o->PLL.PLLQ = (pc & RCC_PLLCFGR_PLLQ) >> 24;
}

// Gives the dividers in the coding that HAL_RCC_ClockConfig accepts, so a caller can read, change
// one field and write back. If either pointer is null, neither output is written.
void HAL_RCC_GetClockConfig(RCC_ClkInitTypeDef *c, uint32_t *pFLatency) {
  enter();
  if (c == nullptr || pFLatency == nullptr) return;
  uint32_t cfgr = RCC->CFGR;
  c->ClockType =
      RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  c->SYSCLKSource = cfgr & RCC_CFGR_SW;
  c->AHBCLKDivider = cfgr & RCC_CFGR_HPRE;
  c->APB1CLKDivider = cfgr & RCC_CFGR_PPRE1;
  c->APB2CLKDivider = (cfgr & RCC_CFGR_PPRE2) >> 3;
  *pFLatency = __HAL_FLASH_GET_LATENCY();
}

// Reports the call as not modelled and fails; no clock register is written here.
HAL_StatusTypeDef HAL_RCC_DeInit(void) {
  enter();
  not_modelled("HAL_RCC_DeInit");
  return HAL_ERROR;
}

// Needed after clock registers were changed without HAL_RCC_ClockConfig, which refreshes the
// variable itself.
void SystemCoreClockUpdate(void) {
  enter();
  SystemCoreClock = HAL_RCC_GetSysClockFreq() >> ahb_shift(RCC->CFGR & RCC_CFGR_HPRE);
}

}  // extern "C"
