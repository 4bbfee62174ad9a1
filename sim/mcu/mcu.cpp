#include "sim/mcu/mcu.h"

#include "sim/mcu/costs.h"

namespace sim {

namespace {
Mcu *g_mcu = nullptr;
McuBinding *g_binding = nullptr;

struct TimPin {
  Pin pin;
  unsigned af;
  int timer;  // 0 TIM1, 1 TIM4, 2 TIM5, 3 TIM10
  int channel;
};
constexpr TimPin kTimPins[] = {
    {PA(8), 1, 0, 1},  {PE(9), 1, 0, 1},  {PA(9), 1, 0, 2},  {PE(11), 1, 0, 2}, {PA(10), 1, 0, 3},
    {PE(13), 1, 0, 3}, {PA(11), 1, 0, 4}, {PE(14), 1, 0, 4}, {PB(6), 2, 1, 1},  {PD(12), 2, 1, 1},
    {PB(7), 2, 1, 2},  {PD(13), 2, 1, 2}, {PB(8), 2, 1, 3},  {PD(14), 2, 1, 3}, {PB(9), 2, 1, 4},
    {PD(15), 2, 1, 4}, {PA(0), 2, 2, 1},  {PH(10), 2, 2, 1}, {PA(1), 2, 2, 2},  {PH(11), 2, 2, 2},
    {PA(2), 2, 2, 3},  {PH(12), 2, 2, 3}, {PA(3), 2, 2, 4},  {PI(0), 2, 2, 4},  {PB(8), 3, 3, 1},
    {PF(6), 3, 3, 1},
};
}  // namespace

Mcu::Mcu(McuConfig config) : config_(std::move(config)) {
  rcc_ = std::make_unique<Rcc>(*this, config_.hse_hz);
  gpio_ = std::make_unique<Gpio>(*this);
  dma_ = std::make_unique<Dma>(*this);
  spi1_ = std::make_unique<Spi>(*this);
  i2c3_ = std::make_unique<I2c>(*this);
  usart3_ = std::make_unique<Usart>(*this, Usart::kUsart3);
  usart6_ = std::make_unique<Usart>(*this, Usart::kUsart6);
  tim1_ = std::make_unique<Tim>(*this, Tim::kTim1);
  tim4_ = std::make_unique<Tim>(*this, Tim::kTim4);
  tim5_ = std::make_unique<Tim>(*this, Tim::kTim5);
  tim10_ = std::make_unique<Tim>(*this, Tim::kTim10);
  g_mcu = this;
  if (g_binding) g_binding->attach(*this);
  power_on_reset();
}

Mcu::~Mcu() {
  if (g_binding) g_binding->detach(*this);
  if (g_mcu == this) g_mcu = nullptr;
}

void set_mcu_binding(McuBinding *binding) {
  g_binding = binding;
}

void Mcu::power_on_reset() {
  rcc_->reset();
  gpio_->reset();
  dma_->reset();
  spi1_->reset();
  i2c3_->reset();
  usart3_->reset();
  usart6_->reset();
  tim1_->reset();
  tim4_->reset();
  tim5_->reset();
  tim10_->reset();
  for (Pin p : config_.board_pullups)
    gpio_->set_external_pull(p, Pull::kUp);
  if (g_binding) g_binding->power_on(*this);
  ns_events_.clear();
  if (core_exists()) core().set_hz(16'000'000);
  // Watching and recording belong to the observer, not to the chip: pins chosen before power-on
  // stay observed, so the timers that drive them must report their edges again.
  for (const auto &sig : waves_.signals())
    track_timer_pin(sig.pin);
  for (Pin p : gpio_->watched_pins())
    track_timer_pin(p);
}

Tim *Mcu::af_timer(Pin p, unsigned af, int &channel) {
  Tim *timers[4] = {tim1_.get(), tim4_.get(), tim5_.get(), tim10_.get()};
  for (const auto &t : kTimPins)
    if (t.pin == p && t.af == af) {
      channel = t.channel;
      return timers[t.timer];
    }
  return nullptr;
}

Drive Mcu::af_drive(Pin p, unsigned af) {
  int ch = 0;
  if (Tim *t = af_timer(p, af, ch)) return t->output(ch);
  switch (af) {
    case 5:
      if (p == PA(5) || p == PB(3)) return spi1_->sck_drive();
      if (p == PA(7) || p == PB(5))
        return spi1_->sck_drive() == Drive::kNone ? Drive::kNone : Drive::kHigh;
      return Drive::kNone;
    case 7:
      for (int i = 0; i < usart3_->wiring().pin_count; ++i)
        if (usart3_->wiring().tx_pins[i] == p) return usart3_->tx_drive();
      return Drive::kNone;
    case 8:
      for (int i = 0; i < usart6_->wiring().pin_count; ++i)
        if (usart6_->wiring().tx_pins[i] == p) return usart6_->tx_drive();
      return Drive::kNone;
    default:
      return Drive::kNone;  // I2C lines are released (the bus is modelled per transaction)
  }
}

void Mcu::track_timer_pin(Pin p) {
  Tim *timers[4] = {tim1_.get(), tim4_.get(), tim5_.get(), tim10_.get()};
  for (const auto &t : kTimPins) {
    if (!(t.pin == p)) continue;
    // Any pin the channel can reach: refresh them all, the GPIO keeps only real changes.
    Tim *tim = timers[t.timer];
    int ch = t.channel;
    tim->track(ch, [this, tim, ch, timers] {
      for (const auto &q : kTimPins)
        if (timers[q.timer] == tim && q.channel == ch) gpio_->refresh(q.pin);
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

std::uint64_t Mcu::at_ns(std::uint64_t ns, std::function<void()> fn) {
  std::uint64_t id = next_ns_id_++;
  ns_events_[id] = NsEvent{ns, std::move(fn), 0};
  schedule_ns_event(id);
  return id;
}

void Mcu::schedule_ns_event(std::uint64_t id) {
  NsEvent &e = ns_events_.at(id);
  std::uint64_t now = core().now_ns();
  Cycles delay = e.ns > now ? core().cycles_for_ns(e.ns - now) : 0;
  e.event = core().schedule_in(delay, [this, id] {
    auto it = ns_events_.find(id);
    if (it == ns_events_.end()) return;
    std::function<void()> fn = std::move(it->second.fn);
    ns_events_.erase(it);
    fn();
  });
}

void Mcu::cancel_at_ns(std::uint64_t id) {
  auto it = ns_events_.find(id);
  if (it == ns_events_.end()) return;
  core().cancel(it->second.event);
  ns_events_.erase(it);
}

void Mcu::clocks_changed() {
  for (auto &[id, e] : ns_events_) {
    core().cancel(e.event);
    schedule_ns_event(id);
  }
  tim1_->clock_changed();
  tim4_->clock_changed();
  tim5_->clock_changed();
  tim10_->clock_changed();
}

void Mcu::gate_changed(ClockGate g, bool on) {
  (void)on;
  Tim *timers[4] = {tim1_.get(), tim4_.get(), tim5_.get(), tim10_.get()};
  for (Tim *t : timers)
    if (t->kind().gate.bus == g.bus && t->kind().gate.bit == g.bit) t->clock_changed();
  if (g.bus == Bus::kAhb1 && g.bit <= (1u << 8)) return;  // GPIO ports keep their pin state
  if ((g.bus == gate::kSpi1.bus && g.bit == gate::kSpi1.bit) ||
      (g.bus == gate::kUsart3.bus && g.bit == gate::kUsart3.bit) ||
      (g.bus == gate::kUsart6.bus && g.bit == gate::kUsart6.bit))
    gpio_->refresh_af();
}

void Mcu::dma_enabled(DmaRequest r) {
  switch (r) {
    case DmaRequest::kSpi1Rx:
    case DmaRequest::kSpi1Tx:
      spi1_->service();
      break;
    case DmaRequest::kUsart3Rx:
    case DmaRequest::kUsart3Tx:
      usart3_->service();
      break;
    case DmaRequest::kUsart6Rx:
    case DmaRequest::kUsart6Tx:
      usart6_->service();
      break;
    default:
      break;
  }
}

std::uint32_t Mcu::peek(const Reg &r) {
  return r.model() ? r.model()->peek_register(r.id()) : r.peek();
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
