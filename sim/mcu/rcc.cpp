/*
 * Models the clock registers and derives the clock tree from them. A write is split by id into
 * PWR, flash or RCC and passes that block's register table before it updates the stored word.
 * Writes to CFGR, the flash latency or the regulator scale end in recompute(), which checks limits
 * and announces a changed tree to the core and the peripherals. Oscillator and PLL start-up run as
 * timed events that set ready bits in cr_, so firmware has to enable a source, wait for its ready
 * bit and then switch SYSCLK to it.
 */
#include "sim/mcu/rcc.h"

#include <string>

#include "sim/mcu/mcu.h"

namespace sim {

namespace {
// Word indexes into the RCC block, the byte offset divided by 4: AHB1ENR at 0x30 is word 12.
enum : unsigned {
  kCr = 0,
  kPllcfgr = 1,
  kCfgr = 2,
  kCir = 3,
  kAhb1enr = 12,
  kApb1enr = 16,
  kApb2enr = 17,
};
constexpr std::uint32_t kHsiHz = 16'000'000;
constexpr std::uint32_t kHseOn = 1u << 16, kHseRdy = 1u << 17, kHseByp = 1u << 18;
constexpr std::uint32_t kPllOn = 1u << 24, kPllRdy = 1u << 25;
constexpr std::uint32_t kHsiOn = 1u << 0, kHsiRdy = 1u << 1;

// Bit 3 turns division on and the low three bits pick the divisor. The steps skip 32: 0b1011 gives
// 16, 0b1100 gives 64.
std::uint32_t ahb_div(std::uint32_t hpre) {
  static const std::uint32_t t[8] = {2, 4, 8, 16, 64, 128, 256, 512};
  return (hpre & 8u) ? t[hpre & 7u] : 1u;
}
// Bit 2 turns division on: 0b011 gives 1, 0b101 gives 2 << 1 = 4.
std::uint32_t apb_div(std::uint32_t ppre) {
  return (ppre & 4u) ? (2u << (ppre & 3u)) : 1u;
}
std::string mhz(std::uint32_t hz) {
  return std::to_string(hz / 1000000.0).substr(0, 6) + " MHz";
}
}  // namespace

Rcc::Rcc(Mcu &mcu, std::uint32_t hse_hz)
    : mcu_(mcu),
      hse_hz_(hse_hz),
      hse_ready_("HSE start-up", [this] { hse_started(); }),
      pll_locked_("PLL lock", [this] { cr_ |= kPllRdy; }) {
  reset();
}

// Starts the lock of a PLL that was enabled on HSE before the crystal was ready; write_cr() leaves
// that case to this event.
void Rcc::hse_started() {
  cr_ |= kHseRdy;
  if ((cr_ & kPllOn) && !(cr_ & kPllRdy) && (pllcfgr_ & (1u << 22)) && !pll_locked_.scheduled())
    pll_locked_.in_ns(kPllLockNs);
}

void Rcc::reset() {
  cr_ = 0x00000083u;
  pllcfgr_ = 0x24003010u;
  cfgr_ = 0;
  cir_ = 0;
  for (auto &e : enr_)
    e = 0;
  // Also fills the slots of words that have their own field, such as CR; peek_register() never
  // reads those copies.
  for (unsigned w = 0; w < kRccTable.count; ++w)
    other_[w] = kRccTable[w].reset;
  enr_[0] = kRccTable[kAhb1enr].reset;  // CCM data RAM clock on at reset
  flash_acr_ = kFlashTable[0].reset;
  pwr_cr_ = kPwrTable[0].reset;  // scale 1 after reset
  pwr_csr_ = kPwrTable[1].reset;
  // Set directly, without recompute(), so nobody is notified; Mcu::power_on_reset() sets the core
  // to the same 16 MHz itself.
  clocks_ = ClockTree{};
  // A reset stops the oscillator and the PLL: what was starting never gets ready.
  hse_ready_.cancel();
  pll_locked_.cancel();
}

// Each wait state adds 30 MHz: 4 allow 150 MHz, while 5 are capped at 168 MHz instead of 180.
std::uint32_t Rcc::max_hclk_for_latency(std::uint32_t latency) {
  return latency >= 5 ? 168'000'000u : (latency + 1) * 30'000'000u;
}

// With a 12 MHz crystal, M = 6, N = 168 and a P field of 0 (divide by 2), the VCO runs at 336 MHz
// and the result is 168 MHz.
std::uint32_t Rcc::pll_hz() const {
  std::uint32_t src = (pllcfgr_ & (1u << 22)) ? hse_hz_ : kHsiHz;
  std::uint32_t m = pllcfgr_ & 0x3Fu;
  std::uint32_t n = (pllcfgr_ >> 6) & 0x1FFu;
  std::uint32_t p = 2u * (((pllcfgr_ >> 16) & 3u) + 1u);
  if (m < 2 || n < 2 || src == 0) return 0;
  // The product needs 64 bits: 12 MHz times 432 is already above the 32-bit range.
  std::uint64_t vco = std::uint64_t{src} * n / m;
  return static_cast<std::uint32_t>(vco / p);
}

std::uint32_t Rcc::read_register(unsigned id) {
  Diagnostics &d = mcu_.diag();
  if (id >= kPwrBase) {
    // With the PWR clock off the table is not consulted, and peek_register() returns 0.
    if (enabled(gate::kPwr) && !kPwrTable.read_known(id - kPwrBase, d)) return 0;
  } else if (id >= kFlashBase) {
    kFlashTable.read_known(id - kFlashBase, d);
  } else {
    kRccTable.read_known(id, d);
  }
  return peek_register(id);
}

std::uint32_t Rcc::peek_register(unsigned id) {
  if (id >= kPwrBase) {
    if (!enabled(gate::kPwr)) return 0;
    const unsigned w = id - kPwrBase;
    return w == 0 ? pwr_cr_ : w == 1 ? pwr_csr_ : 0;
  }
  if (id >= kFlashBase)
    return id == kFlashBase ? flash_acr_ : kFlashTable.fallback_value(id - kFlashBase);
  switch (id) {
    case kCr:
      return cr_;
    case kPllcfgr:
      return pllcfgr_;
    case kCfgr:
      return cfgr_;
    case kCir:
      return cir_;
    case kAhb1enr:
      return enr_[0];
    case kApb1enr:
      return enr_[1];
    case kApb2enr:
      return enr_[2];
    default:
      return id < 34 ? other_[id] : 0;
  }
}

void Rcc::write_register(unsigned id, std::uint32_t v) {
  if (id >= kPwrBase)
    write_pwr(id - kPwrBase, v);
  else if (id >= kFlashBase)
    write_flash(id - kFlashBase, v);
  else
    write_rcc(id, v);
}

void Rcc::write_pwr(unsigned word, std::uint32_t v) {
  if (!enabled(gate::kPwr)) {
    mcu_.misuse("write to PWR with its clock off (ignored)");
    return;
  }
  if (!kPwrTable.write_known(word, v, mcu_.diag())) return;
  if (word == 0) {
    pwr_cr_ = v & 0xFFFFu;
    // The clocks stay the same here, but the HCLK limit depends on the voltage scale and has to be
    // checked again.
    recompute();
  }
}

void Rcc::write_flash(unsigned word, std::uint32_t v) {
  if (!kFlashTable.write_known(word, v, mcu_.diag())) return;
  flash_acr_ = v & 0x1F07u & ~0x1800u;  // cache resets complete at once (ACR: the one modelled)
  recompute();
}

void Rcc::write_rcc(unsigned id, std::uint32_t v) {
  if (!kRccTable.write_known(id, v, mcu_.diag())) return;
  switch (id) {
    case kCr:
      write_cr(v);
      return;
    case kPllcfgr:
      if (cr_ & kPllOn) {
        mcu_.misuse("PLLCFGR written while the PLL is on (ignored)");
        return;
      }
      pllcfgr_ = v & 0x0F437FFFu;
      return;
    case kCfgr:
      write_cfgr(v);
      return;
    case kCir:
      cir_ = v & 0x00003F00u;  // the enables; the table reports them as not modelled
      return;
    case kAhb1enr:
    case kApb1enr:
    case kApb2enr: {
      // The index follows the order of Bus, which the cast below and enabled() rely on.
      int i = id == kAhb1enr ? 0 : id == kApb1enr ? 1 : 2;
      std::uint32_t before = enr_[i];
      // Stored before the notification, so a peripheral that asks enabled() from gate_changed()
      // sees the new state.
      enr_[i] = v;
      gates_changed(static_cast<Bus>(i), before, v);
      return;
    }
    default:
      // Kept so that they read back; the table has reported what has no effect (peripheral
      // resets, the RTC domain, spread spectrum, PLLI2S).
      if (id < kRccTable.count) other_[id] = v;
      return;
  }
}

// Oscillators and the PLL: enabling starts them (ready after their start-up or lock time),
// disabling stops them, except what SYSCLK runs on.
void Rcc::write_cr(std::uint32_t v) {
  std::uint32_t before = cr_;
  std::uint32_t sws = (cfgr_ >> 2) & 3u;
  // Ready flags and bits 8 to 15 keep the model's values; what software writes there is dropped.
  std::uint32_t nv = (cr_ & (kHsiRdy | kHseRdy | kPllRdy | 0xFF00u)) | (v & 0x0D0D00F9u);
  // Oscillators and the PLL in use by SYSCLK cannot be switched off.
  if (sws == 0) nv |= kHsiOn;
  if (sws == 1 || (sws == 2 && (pllcfgr_ & (1u << 22)))) nv |= kHseOn;
  if (sws == 2) nv |= kPllOn;
  if ((before & kHseOn) && !(nv & kHseOn)) {
    nv &= ~kHseRdy;
    // Otherwise a start-up still under way would later set the ready bit of a stopped oscillator.
    hse_ready_.cancel();
  }
  if ((before & kHseOn) && (nv & kHseOn) && ((before ^ nv) & kHseByp))
    mcu_.misuse("HSE bypass changed while the oscillator is on");
  if (!(before & kHseOn) && (nv & kHseOn) && hse_hz_ != 0 && !(nv & kHseByp)) {
    // The crystal oscillates after its start-up time; without a crystal (or with the bypass
    // selected for a crystal, which has no clock to pass through) it never becomes ready.
    hse_ready_.in_ns(kHseStartupNs);
  }
  if ((before & kHsiOn) && !(nv & kHsiOn)) nv &= ~kHsiRdy;
  // Done before the PLL step, so a single write that enables both HSI and the PLL finds the source
  // ready.
  if (!(before & kHsiOn) && (nv & kHsiOn)) nv |= kHsiRdy;  // the RC oscillator starts at once
  if ((before & kPllOn) && !(nv & kPllOn)) {
    nv &= ~kPllRdy;
    pll_locked_.cancel();
  }
  if (!(before & kPllOn) && (nv & kPllOn)) {
    std::uint32_t src = (pllcfgr_ & (1u << 22)) ? hse_hz_ : kHsiHz;
    std::uint32_t m = pllcfgr_ & 0x3Fu, n = (pllcfgr_ >> 6) & 0x1FFu;
    // M = 0 is guarded against division by zero. 12 MHz with M = 6 gives 2 MHz, just within the
    // input range. A value out of range is only reported; the lock goes ahead.
    std::uint64_t vco_in = m ? src / m : 0;
    std::uint64_t vco = m ? std::uint64_t{src} * n / m : 0;
    if (m < 2 || vco_in < 1'000'000 || vco_in > 2'000'000 || vco < 100'000'000 || vco > 432'000'000)
      mcu_.misuse("PLL enabled with its input or VCO frequency out of range");
    // Tests nv because cr_ still holds the old value. If HSE is not ready yet, hse_started()
    // starts the lock later.
    bool src_ready = (pllcfgr_ & (1u << 22)) ? (nv & kHseRdy) != 0 : (nv & kHsiRdy) != 0;
    if (src_ready) pll_locked_.in_ns(kPllLockNs);
  }
  cr_ = nv;
}

// The system clock switch (taken only to a ready source) and the bus dividers.
void Rcc::write_cfgr(std::uint32_t v) {
  std::uint32_t sw = v & 3u;
  bool ready = sw == 0   ? (cr_ & kHsiRdy) != 0
               : sw == 1 ? (cr_ & kHseRdy) != 0
               : sw == 2 ? (cr_ & kPllRdy) != 0
                         : false;
  // If the source is not ready, SWS keeps the running one while SW reads back as requested. Asking
  // for the PLL before lock while on HSI leaves SW = 2 and SWS = 0.
  std::uint32_t sws = ready ? sw : ((cfgr_ >> 2) & 3u);
  if (sw == 3) mcu_.misuse("SYSCLK source 3 does not exist");
  cfgr_ = (v & ~0xCu) | (sws << 2);
  recompute();
}

void Rcc::gates_changed(Bus bus, std::uint32_t before, std::uint32_t after) {
  // Only flipped bits are announced: going from 0x1 to 0x5 makes one call, for bit 2, and
  // rewriting the same value makes none.
  std::uint32_t changed = before ^ after;
  for (int b = 0; b < 32; ++b)
    if ((changed >> b) & 1u) mcu_.gate_changed({bus, 1u << b}, ((after >> b) & 1u) != 0);
}

void Rcc::recompute() {
  ClockTree c;
  // Follows SWS, the source in use, and not the requested SW. SWS never becomes 3, so the default
  // case is the PLL.
  switch ((cfgr_ >> 2) & 3u) {
    case 0:
      c.sysclk = kHsiHz;
      break;
    case 1:
      c.sysclk = hse_hz_;
      break;
    default:
      c.sysclk = pll_hz();
      break;
  }
  c.hclk = c.sysclk / ahb_div((cfgr_ >> 4) & 0xFu);
  c.apb1_div = apb_div((cfgr_ >> 10) & 7u);
  c.apb2_div = apb_div((cfgr_ >> 13) & 7u);
  c.pclk1 = c.hclk / c.apb1_div;
  c.pclk2 = c.hclk / c.apb2_div;
  // The dividers need no comparison of their own: at the same nonzero HCLK another divider gives
  // another bus clock.
  bool changed = c.hclk != clocks_.hclk || c.pclk1 != clocks_.pclk1 || c.pclk2 != clocks_.pclk2 ||
                 c.sysclk != clocks_.sysclk;
  if (changed) {
    if (c.sysclk > 168'000'000u) mcu_.misuse("SYSCLK above 168 MHz: " + mhz(c.sysclk));
    if (c.pclk1 > 42'000'000u) mcu_.misuse("APB1 clock above 42 MHz: " + mhz(c.pclk1));
    if (c.pclk2 > 84'000'000u) mcu_.misuse("APB2 clock above 84 MHz: " + mhz(c.pclk2));
  }
  // Checked even when the tree is unchanged, since a write to ACR or PWR can lower the limit under
  // a running clock. At 168 MHz, 4 wait states are reported.
  if (c.hclk > max_hclk_for_latency(flash_latency()))
    mcu_.misuse("flash latency of " + std::to_string(flash_latency()) +
                " wait states too low for HCLK " + mhz(c.hclk));
  if (!voltage_scale1() && c.hclk > 144'000'000u)
    mcu_.misuse("HCLK above 144 MHz with the regulator at voltage scale 2");
  if (!changed) return;
  std::uint32_t old_hclk = clocks_.hclk;
  // Stored before anyone is told, so that clocks() already returns the new tree to the
  // peripherals.
  clocks_ = c;
  // The core keeps its last rate when HCLK comes out as 0, because cycles_to_ns() divides by it. A
  // change of only a bus divider skips the core but still reaches the peripherals.
  if (c.hclk != old_hclk && c.hclk != 0) core().set_hz(c.hclk);
  mcu_.clocks_changed();
}

}  // namespace sim
