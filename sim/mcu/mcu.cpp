#include "sim/mcu/mcu.h"

#include "platform/hal/include/stm32f407xx.h"
#include "sim/mcu/costs.h"

namespace sim {

void reset_library_memory();  // regs.cpp

namespace {
Mcu *g_mcu = nullptr;

template <class T>
void bind_block(T &block, RegisterModel *model, unsigned base) {
  Reg *r = reinterpret_cast<Reg *>(&block);
  for (unsigned i = 0; i < sizeof(T) / sizeof(Reg); ++i) {
    r[i].bind(model, base + i);
    r[i].poke(0);
  }
}

}  // namespace

template <class T, class... Args>
std::unique_ptr<T> Mcu::add(Args &&...args) {
  auto p = std::make_unique<T>(*this, std::forward<Args>(args)...);
  peripherals_.push_back(p.get());
  return p;
}

Mcu::Mcu(McuConfig config) : config_(std::move(config)) {
  // The order of the list is the order of power-on reset.
  rcc_ = add<Rcc>(config_.hse_hz);
  gpio_ = add<Gpio>();
  dma_ = add<Dma>();
  spi1_ = add<Spi>();
  i2c3_ = add<I2c>();
  usart3_ = add<Usart>(Usart::kUsart3);
  usart6_ = add<Usart>(Usart::kUsart6);
  tim1_ = add<Tim>(Tim::kTim1);
  tim4_ = add<Tim>(Tim::kTim4);
  tim5_ = add<Tim>(Tim::kTim5);
  tim10_ = add<Tim>(Tim::kTim10);
  // Who answers for each peripheral of the alternate-function table.
  routed_ = {tim1_.get(), tim4_.get(), tim5_.get(),   tim10_.get(),
             spi1_.get(), i2c3_.get(), usart3_.get(), usart6_.get()};
  g_mcu = this;
  bind_registers(true);
  power_on_reset();
}

Mcu::~Mcu() {
  bind_registers(false);
  if (g_mcu == this) g_mcu = nullptr;
}

void Mcu::bind_registers(bool bound) {
  auto m = [bound](RegisterModel *model) { return bound ? model : nullptr; };
  for (int p = 0; p < kPortCount; ++p)
    bind_block(regs::gpio[p], m(gpio_.get()), p * 16u);
  bind_block(regs::exti, m(gpio_.get()), Gpio::kExtiBase);
  bind_block(regs::syscfg, m(gpio_.get()), Gpio::kSyscfgBase);
  bind_block(regs::rcc, m(rcc_.get()), 0);
  bind_block(regs::flash, m(rcc_.get()), Rcc::kFlashBase);
  bind_block(regs::pwr, m(rcc_.get()), Rcc::kPwrBase);
  for (unsigned c = 0; c < 2; ++c) {
    bind_block(regs::dma[c], m(dma_.get()), c * 64u);
    for (unsigned s = 0; s < 8; ++s)
      bind_block(regs::dma_stream[c][s], m(dma_.get()), c * 64u + 8u + s * 6u);
  }
  bind_block(regs::spi1, m(spi1_.get()), 0);
  bind_block(regs::i2c3, m(i2c3_.get()), 0);
  bind_block(regs::usart3, m(usart3_.get()), 0);
  bind_block(regs::usart6, m(usart6_.get()), 0);
  bind_block(regs::tim1, m(tim1_.get()), 0);
  bind_block(regs::tim4, m(tim4_.get()), 0);
  bind_block(regs::tim5, m(tim5_.get()), 0);
  bind_block(regs::tim10, m(tim10_.get()), 0);
}

void Mcu::power_on_reset() {
  for (Peripheral *p : peripherals_)
    p->reset();
  for (Pin p : config_.board_pullups)
    gpio_->set_external_pull(p, Pull::kUp);
  reset_library_memory();
  if (core_exists()) core().set_hz(16'000'000);
  // Watching and recording belong to the observer, not to the chip: pins chosen before power-on
  // stay observed, so the timers that drive them must report their edges again.
  for (const auto &sig : waves_.signals())
    track_timer_pin(sig.pin);
  for (Pin p : gpio_->watched_pins())
    track_timer_pin(p);
}

Drive Mcu::af_drive(Pin p, unsigned af) {
  const AfRoute *r = af_route(p, af);
  return r ? routed_[static_cast<std::size_t>(r->peripheral)]->af_drive(r->signal) : Drive::kNone;
}

void Mcu::track_timer_pin(Pin p) {
  for (const AfRoute &r : af_routes()) {
    if (!(r.pin == p) || af_channel(r.signal) == 0) continue;
    Tim *tim = dynamic_cast<Tim *>(routed_[static_cast<std::size_t>(r.peripheral)]);
    if (tim == nullptr) continue;
    // Any pin the channel can reach: refresh them all, the GPIO keeps only real changes.
    const PeripheralId id = r.peripheral;
    const AfSignal signal = r.signal;
    tim->track(af_channel(signal), [this, id, signal] {
      for (const AfRoute &q : af_routes())
        if (q.peripheral == id && q.signal == signal) gpio_->refresh(q.pin);
    });
  }
}

void Mcu::gpio_watch_added(Pin p) {
  track_timer_pin(p);
}

void Mcu::record(Pin p, std::string name) {
  waves_.add(p, std::move(name), gpio_->level(p));
  track_timer_pin(p);
}

void Mcu::write_vcd(const std::string &path) {
  waves_.write_vcd(path, core().now_ns());
}

void Mcu::clocks_changed() {
  // Wire events keep their time by themselves (the core re-times them); the timers re-anchor.
  for (Peripheral *p : peripherals_)
    p->clocks_changed();
}

void Mcu::gate_changed(ClockGate g, bool on) {
  for (Peripheral *p : peripherals_)
    if (p->uses_gate(g)) p->gate_changed(on);
}

void Mcu::dma_enabled(DmaRequest r) {
  for (Peripheral *p : peripherals_)
    p->dma_ready(r);
}

std::uint32_t Mcu::peek(const Reg &r) {
  auto in = [&r](const auto &block, unsigned &index) {
    auto *b = reinterpret_cast<const Reg *>(&block);
    auto n = sizeof(block) / sizeof(Reg);
    if (&r < b || &r >= b + n) return false;
    index = static_cast<unsigned>(&r - b);
    return true;
  };
  unsigned i = 0;
  if (in(regs::usart3, i)) return usart3_->peek_register(i);
  if (in(regs::usart6, i)) return usart6_->peek_register(i);
  if (in(regs::spi1, i)) return spi1_->peek_register(i);
  if (in(regs::tim1, i)) return tim1_->read_register(i);
  if (in(regs::tim4, i)) return tim4_->read_register(i);
  if (in(regs::tim5, i)) return tim5_->read_register(i);
  if (in(regs::tim10, i)) return tim10_->read_register(i);
  if (in(regs::i2c3, i)) return i2c3_->read_register(i);
  for (unsigned p = 0; p < kPortCount; ++p)
    if (in(regs::gpio[p], i))
      return i == 4 ? gpio_->read_idr(static_cast<int>(p)) : gpio_->read_register(p * 16 + i);
  if (in(regs::exti, i)) return gpio_->read_register(Gpio::kExtiBase + i);
  if (in(regs::syscfg, i)) return gpio_->read_register(Gpio::kSyscfgBase + i);
  if (in(regs::rcc, i)) return rcc_->read_register(i);
  if (in(regs::flash, i)) return rcc_->read_register(Rcc::kFlashBase + i);
  if (in(regs::pwr, i)) return rcc_->read_register(Rcc::kPwrBase + i);
  for (unsigned c = 0; c < 2; ++c) {
    if (in(regs::dma[c], i)) return dma_->read_register(c * 64 + i);
    for (unsigned s = 0; s < 8; ++s)
      if (in(regs::dma_stream[c][s], i)) return dma_->read_register(c * 64 + 8 + s * 6 + i);
  }
  return r.peek();
}

Mcu &mcu() {
  if (g_mcu == nullptr) board().emplace_part<Mcu>();
  return *g_mcu;
}
bool mcu_exists() {
  return g_mcu != nullptr;
}
Mcu *mcu_if_present() {
  return g_mcu;
}

std::uint64_t cycles_to_ns(Cycles c) {
  return c * 1'000'000'000ull / core().hz();
}

}  // namespace sim
