#include "sim/mcu/gpio.h"

#include <algorithm>
#include <string>

#include "sim/mcu/mcu.h"

namespace sim {

namespace {

int exti_irqn(int line) {
  if (line <= 4) return 6 + line;  // EXTI0..EXTI4
  if (line <= 9) return 23;        // EXTI9_5
  return 40;                       // EXTI15_10
}
}  // namespace

Gpio::Gpio(Mcu &mcu) : mcu_(mcu) {
  reset();
}

void Gpio::reset() {
  ++routing_generation_;
  for (auto &p : ports_) {
    p.moder = p.otyper = p.ospeedr = p.pupdr = p.odr = p.lckr = 0;
    p.afr[0] = p.afr[1] = 0;
    p.level = 0;
  }
  // The debug port's pins come out of reset in their alternate function (SWD/JTAG).
  ports_[0].moder = 0xA8000000u;
  ports_[0].pupdr = 0x64000000u;
  ports_[0].ospeedr = 0x0C000000u;
  ports_[1].moder = 0x00000280u;
  ports_[1].pupdr = 0x00000100u;
  ports_[1].ospeedr = 0x000000C0u;
  for (auto &e : exti_)
    e = 0;
  for (auto &s : syscfg_)
    s = 0;
  for (auto &s : shorted_)
    s = 0;
  update_exti_armed();
  for (int port = 0; port < kPortCount; ++port) {
    std::uint16_t lv = 0;
    for (int i = 0; i < 16; ++i)
      if (compute_level(port, i)) lv = static_cast<std::uint16_t>(lv | (1u << i));
    ports_[port].level = lv;
    classify(port, 0xFFFFu);
  }
  for (DriveWatch &w : drive_watches_)
    w.last = mcu_drive(w.pin);
}

bool Gpio::port_clock(int port) const {
  return mcu_.rcc().enabled(gate::gpio(port));
}

bool Gpio::open_drain(Pin p) const {
  return ((ports_[p.port].otyper >> p.index) & 1u) != 0;
}
unsigned Gpio::alternate(Pin p) const {
  return (ports_[p.port].afr[p.index / 8] >> (4 * (p.index % 8))) & 0xFu;
}
Pull Gpio::internal_pull(Pin p) const {
  switch ((ports_[p.port].pupdr >> (2 * p.index)) & 3u) {
    case 1:
      return Pull::kUp;
    case 2:
      return Pull::kDown;
    default:
      return Pull::kNone;
  }
}

// Inline where a level is worked out from it (every pin a device drives, at each change).
[[gnu::always_inline]] inline Drive Gpio::own_drive(Pin p) {
  const Port &port = ports_[p.port];
  switch (mode(p)) {
    case 1: {
      bool high = ((port.odr >> p.index) & 1u) != 0;
      if (open_drain(p)) return high ? Drive::kNone : Drive::kLow;
      return high ? Drive::kHigh : Drive::kLow;
    }
    case 2: {
      Drive d = mcu_.af_drive(p, alternate(p));
      if (open_drain(p) && d == Drive::kHigh) return Drive::kNone;
      return d;
    }
    default:
      return Drive::kNone;
  }
}

Drive Gpio::mcu_drive(Pin p) {
  return own_drive(p);
}

void Gpio::classify(int port, std::uint16_t pins) {
  Port &pt = ports_[port];
  auto put = [](std::uint16_t &mask, std::uint16_t bit, bool on) {
    mask = static_cast<std::uint16_t>(on ? mask | bit : mask & ~bit);
  };
  for (unsigned bits = pins; bits != 0; bits &= bits - 1) {
    const unsigned index = static_cast<unsigned>(__builtin_ctz(bits));
    const auto bit = static_cast<std::uint16_t>(1u << index);
    const unsigned mode = (pt.moder >> (2 * index)) & 3u;
    const Pull ext = pt.ext_pull[index];
    const bool pulled_up =
        ext != Pull::kNone ? ext == Pull::kUp : ((pt.pupdr >> (2 * index)) & 3u) == 1u;
    put(pt.outputs, bit, mode == 1u);
    put(pt.inputs, bit, mode == 0u);
    put(pt.high_when_set, bit, (pt.otyper & bit) == 0 || pulled_up);
  }
  update_latch(pt);
}

// The common case (a plain input, or an output no device drives): no short is possible, and the
// latch decides unless it is an open-drain high, which leaves the line to the pulls.
[[gnu::always_inline]] inline bool Gpio::undriven(int port, int index) const {
  const Port &pt = ports_[port];
  return ((pt.moder >> (2 * index)) & 2u) == 0 && ((pt.ext_driven >> index) & 1u) == 0;
}

// By the registers' bits, with the port's record and the pin's bit worked out once.
[[gnu::always_inline]] inline bool Gpio::undriven_level(int port, int index) {
  const Port &pt = ports_[port];
  const std::uint32_t bit = 1u << index;
  shorted_[port] &= ~bit;
  if (((pt.moder >> (2 * index)) & 3u) == 1u) {
    if ((pt.odr & bit) == 0) return false;
    if ((pt.otyper & bit) == 0) return true;  // push-pull high
  }
  const Pull ext = pt.ext_pull[index];
  if (ext != Pull::kNone) return ext == Pull::kUp;
  return ((pt.pupdr >> (2 * index)) & 3u) == 1u;  // the internal pull-up
}

[[gnu::always_inline]] inline bool Gpio::compute_level(int port, int index) {
  if (undriven(port, index)) [[likely]]
    return undriven_level(port, index);
  return compute_driven_level(port, index);
}

// Everything else: alternate-function and analog pins, and pins a device drives.
bool Gpio::compute_driven_level(int port, int index) {
  Pin p{static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(index)};
  Port &pt = ports_[port];
  Drive m = own_drive(p);
  unsigned lows = pt.ext_low[index] + (m == Drive::kLow ? 1u : 0u);
  unsigned highs = pt.ext_high[index] + (m == Drive::kHigh ? 1u : 0u);
  if (lows != 0 && highs != 0) {
    if ((shorted_[port] & p.mask()) == 0) report_short(p);
    return false;
  }
  shorted_[port] &= ~static_cast<std::uint32_t>(p.mask());
  if (lows != 0) return false;
  if (highs != 0) return true;
  // Board resistors are stronger than the internal pulls.
  if (pt.ext_pull[index] != Pull::kNone) return pt.ext_pull[index] == Pull::kUp;
  if (mode(p) != 3) {
    Pull ip = internal_pull(p);
    if (ip != Pull::kNone) return ip == Pull::kUp;
  }
  return false;  // floating
}

// Out of line: its text's construction would otherwise give every driven pin's resolve a larger
// frame.
void Gpio::report_short(Pin p) {
  shorted_[p.port] |= p.mask();
  mcu_.misuse(pin_name(p) + " is driven high and low at once (short circuit)");
}

bool Gpio::level(Pin p) {
  // A pure look: edges are delivered by the changes that cause them (register writes, drivers,
  // the timers' edge tracking), never by someone reading the pin. In input and output mode every
  // cause of a change (MODER, OTYPER, PUPDR, ODR, a device's driver, a board pull) resolves the
  // pin again at once, so the resolved level kept is the level; in alternate-function mode the
  // routed peripheral may have moved it since (a timer's output is only tracked while watched),
  // and analog pins are worked out as they stand.
  if (mode(p) <= 1) return ((ports_[p.port].level >> p.index) & 1u) != 0;
  return compute_level(p.port, p.index);
}

// Keeps the level just worked out, and delivers the edge if it changed.
[[gnu::always_inline]] inline void Gpio::settle(int port, int index, bool lv) {
  Port &pt = ports_[port];
  const std::uint16_t bit = static_cast<std::uint16_t>(1u << index);
  if (lv == ((pt.level & bit) != 0)) return;
  pt.level ^= bit;
  edge({static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(index)}, lv);
}

// The common case inline and without calls but the edge's; pins a device drives (and
// alternate-function and analog pins) out of line.
[[gnu::always_inline]] inline void Gpio::resolve_pin(int port, int index) {
  if (undriven(port, index)) [[likely]]
    settle(port, index, undriven_level(port, index));
  else
    resolve_driven(port, index);
}

void Gpio::resolve_driven(int port, int index) {
  settle(port, index, compute_driven_level(port, index));
}

void Gpio::resolve(int port, std::uint16_t mask) {
  // Every change of the MCU's own drive passes here (a register write or a refresh); the pins
  // whose drive is watched take the long way, so the common path stays a tail call.
  if ((mask & ports_[port].drive_watched) != 0) [[unlikely]] {
    resolve_drive_watched(port, mask);
    return;
  }
  // Nearly every change is to one pin (a pin write, a driver, one pin's mode): that case apart,
  // without the loop and the registers it keeps.
  if ((mask & (mask - 1u)) == 0) [[likely]] {
    if (mask != 0) resolve_pin(port, __builtin_ctz(mask));
    return;
  }
  resolve_each(port, mask);
}

// The levels settle first (their edges delivered), then the drive watchers hear of the change.
void Gpio::resolve_drive_watched(int port, std::uint16_t mask) {
  resolve_each(port, mask);
  drive_touched(port, mask & ports_[port].drive_watched);
}

void Gpio::resolve_each(int port, std::uint16_t mask) {
  for (unsigned bits = mask; bits != 0; bits &= bits - 1)
    resolve_pin(port, __builtin_ctz(bits));
}

void Gpio::refresh(Pin p) {
  resolve(p.port, p.mask());
}

void Gpio::refresh_af() {
  for (int port = 0; port < kPortCount; ++port) {
    std::uint16_t af = 0;
    for (int i = 0; i < 16; ++i)
      if (((ports_[port].moder >> (2 * i)) & 3u) == 2u)
        af = static_cast<std::uint16_t>(af | (1u << i));
    if (af != 0) resolve(port, af);
  }
}

// The watchers of a watched pin, the first through its flat record.
[[gnu::always_inline]] inline void Gpio::call_watchers(const Port &pt, Pin p, bool lv) {
  ++dispatching_;
  const FirstWatch first = first_[p.id()];
  first.call(first.context, p, lv);
  // Asked after the first watcher ran: it may have added a watch on the pin.
  if ((pt.crowded & p.mask()) != 0) [[unlikely]]
    call_more_watchers(p, lv);
  if (--dispatching_ == 0 && !retired_.empty()) [[unlikely]]
    free_retired();
}

// Out of line so that resolve, which runs at every pin write, keeps a small frame; the rare
// parts (EXTI, freeing retired watches, the waveform) are out of line again.
void Gpio::edge(Pin p, bool lv) {
  const Port &pt = ports_[p.port];
  if ((pt.exti_armed & p.mask()) != 0) [[unlikely]]
    exti_edge(p.index, p.port, lv);
  if ((pt.watched & p.mask()) != 0) call_watchers(pt, p, lv);
  if (mcu_.waves().recording(p)) [[unlikely]]
    record_edge(p, lv);
}

// The pin's watchers after the first, by index: a watcher may add or remove watches while it runs
// (the list may grow or shrink).
void Gpio::call_more_watchers(Pin p, bool lv) {
  const std::vector<Watch *> &list = by_pin_[p.id()];
  for (std::size_t i = 1; i < list.size(); ++i)
    list[i]->call(list[i]->context, p, lv);
}

void Gpio::update_pin_watches(Pin p) {
  const std::vector<Watch *> &list = by_pin_[p.id()];
  Port &pt = ports_[p.port];
  const auto bit = static_cast<std::uint16_t>(p.mask());
  pt.watched = static_cast<std::uint16_t>(list.empty() ? pt.watched & ~bit : pt.watched | bit);
  pt.crowded = static_cast<std::uint16_t>(list.size() > 1 ? pt.crowded | bit : pt.crowded & ~bit);
  first_[p.id()] = list.empty() ? FirstWatch{} : FirstWatch{list[0]->call, list[0]->context};
  pt.lone = static_cast<std::uint16_t>(pt.watched & ~(pt.crowded | pt.exti_armed));
}

// By index, and nothing of the watch used once its watcher runs: it may add or remove drive
// watches (the list may grow).
void Gpio::drive_touched(int port, std::uint16_t pins) {
  ++drive_dispatching_;
  for (std::size_t i = 0; i < drive_watches_.size(); ++i) {
    DriveWatch &w = drive_watches_[i];
    if (w.call == nullptr || w.pin.port != port || (pins & w.pin.mask()) == 0) continue;
    const Drive now = mcu_drive(w.pin);
    if (now == w.last) continue;
    w.last = now;
    w.call(w.context, w.pin, now);
  }
  if (--drive_dispatching_ == 0 && drive_retired_) [[unlikely]] {
    std::erase_if(drive_watches_, [](const DriveWatch &w) { return w.call == nullptr; });
    drive_retired_ = false;
  }
}

void Gpio::free_retired() {
  retired_.clear();
}

void Gpio::record_edge(Pin p, bool lv) {
  mcu_.waves().change(p, core().occurrence_ns(), lv);
}

int Gpio::exti_port(int line) const {
  return (syscfg_[2 + line / 4] >> (4 * (line % 4))) & 0xF;
}

void Gpio::exti_edge(int line, int port, bool rising) {
  std::uint32_t bit = 1u << line;
  if (exti_port(line) != port) return;
  std::uint32_t trig = rising ? exti_[2] : exti_[3];
  if ((trig & bit) == 0) return;
  exti_raise(bit);
}

void Gpio::update_exti_armed() {
  for (Port &pt : ports_)
    pt.exti_armed = 0;
  const std::uint32_t triggered = exti_[2] | exti_[3];
  for (int line = 0; line < 16; ++line)
    if ((triggered >> line) & 1u) {
      const int port = exti_port(line);
      if (port < kPortCount) ports_[port].exti_armed |= static_cast<std::uint16_t>(1u << line);
    }
  for (Port &pt : ports_)
    pt.lone = static_cast<std::uint16_t>(pt.watched & ~(pt.crowded | pt.exti_armed));
}

void Gpio::exti_raise(std::uint32_t lines) {
  exti_[5] |= lines;
  exti_pend(lines & exti_[0]);
}

void Gpio::exti_pend(std::uint32_t lines) {
  for (int line = 0; line < 16; ++line)
    if ((lines >> line) & 1u) core().set_pending(exc::kFirstIrq + exti_irqn(line));
}

bool Gpio::writable(int port, const char *what) {
  if (port_clock(port)) [[likely]]
    return true;
  report_unclocked_write(port, what);
  return false;
}

void Gpio::report_unclocked_write(int port, const char *what) {
  mcu_.misuse(std::string("write to GPIO") + static_cast<char>('A' + port) + "->" + what +
              " with the port clock off (ignored)");
}

std::uint16_t Gpio::read_idr(int port) {
  if (!port_clock(port)) return 0;
  std::uint16_t v = 0;
  for (int i = 0; i < 16; ++i) {
    Pin p{static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(i)};
    if (mode(p) != 3 && level(p)) v = static_cast<std::uint16_t>(v | (1u << i));
  }
  return v;
}

std::uint16_t Gpio::read_odr(int port) const {
  return static_cast<std::uint16_t>(ports_[port].odr);
}

void Gpio::write_bsrr(int port, std::uint32_t bsrr) {
  if (!writable(port, "BSRR")) return;
  Port &pt = ports_[port];
  const std::uint32_t before = pt.odr;
  // Set wins over reset when both bits of a pin are written.
  pt.odr = ((before & ~(bsrr >> 16)) | bsrr) & 0xFFFFu;
  const auto changed = static_cast<std::uint16_t>(before ^ pt.odr);
  if (changed == 0) return;
  // Nearly every write is one output pin's latch with no device on the line and no drive watch
  // (the bit-banged bus's clock and data): its level is the latch's, or the pulls' for an
  // open-drain high, as the pin's classes say, so that only the edge is a call. Such a pin has no
  // short on record either (a pin stops being driven only through a resolve, which clears it).
  if ((changed & (changed - 1u)) == 0) [[likely]] {
    if ((changed & pt.latch_only) != 0) [[likely]] {
      const auto lv = static_cast<std::uint16_t>(pt.odr & pt.high_when_set & changed);
      if (lv == (pt.level & changed)) return;
      pt.level ^= changed;
      // A line with one watcher and nothing else listening (the bit-banged bus's): its watcher is
      // called from here, without the general edge's other listeners to ask.
      const Pin p{static_cast<std::uint8_t>(port),
                  static_cast<std::uint8_t>(__builtin_ctz(changed))};
      if ((changed & pt.lone) != 0 && !mcu_.waves().recording(p)) [[likely]] {
        call_watchers(pt, p, lv != 0);
        return;
      }
      edge(p, lv != 0);
      return;
    }
    if ((changed & pt.latch_inert) != 0) return;  // an input's latch: its level stays
  }
  resolve(port, changed);
}

std::uint32_t Gpio::read_register(unsigned id) {
  if (id < kExtiBase) [[likely]]
    return read_port_register(static_cast<int>(id / 16), id % 16);
  Diagnostics &d = mcu_.diag();
  if (id >= kSyscfgBase)
    kSyscfgTable.read_known(id - kSyscfgBase, d);
  else
    kExtiTable.read_known(id - kExtiBase, d);
  return peek_register(id);
}

std::uint32_t Gpio::read_port_register(int port, unsigned word) {
  kGpioTable.read_known(word, mcu_.diag(), static_cast<char>('A' + port));
  return peek_port(port, word);
}

std::uint32_t Gpio::peek_register(unsigned id) {
  if (id >= kSyscfgBase) {
    unsigned r = id - kSyscfgBase;
    if (!mcu_.rcc().enabled(gate::kSyscfg)) return 0;
    return r < 9 ? syscfg_[r] : 0;
  }
  if (id >= kExtiBase) {
    unsigned r = id - kExtiBase;
    return r < 6 ? exti_[r] : 0;
  }
  return peek_port(static_cast<int>(id / 16), id % 16);
}

std::uint32_t Gpio::peek_port(int port, unsigned word) {
  if (!port_clock(port)) return 0;
  if (config(word)) return config_word(port, word);
  const Port &pt = ports_[port];
  switch (word) {
    case kIdr:
      return read_idr(port);
    case kOdr:
      return pt.odr;
    case kBsrr:
      return 0;  // write-only
    case kLckr:
      return pt.lckr;
    default:
      return 0;
  }
}

void Gpio::write_register(unsigned id, std::uint32_t v) {
  if (id < kExtiBase) [[likely]]
    write_port(static_cast<int>(id / 16), id % 16, v);
  else if (id >= kSyscfgBase)
    write_syscfg(id - kSyscfgBase, v);
  else
    write_exti(id - kExtiBase, v);
}

void Gpio::write_syscfg(unsigned r, std::uint32_t v) {
  if (!mcu_.rcc().enabled(gate::kSyscfg)) {
    mcu_.misuse("write to SYSCFG with its clock off (ignored)");
    return;
  }
  if (!kSyscfgTable.write_known(r, v, mcu_.diag())) return;
  syscfg_[r] = v & kSyscfgTable[r].writable;
  if (r >= 2 && r <= 5) update_exti_armed();
}

void Gpio::write_exti(unsigned r, std::uint32_t v) {
  if (!kExtiTable.write_known(r, v, mcu_.diag())) return;
  v &= 0x7FFFFFu;
  switch (r) {
    case 0:  // IMR: unmasking a pending line asserts it
      exti_pend(exti_[5] & v & ~exti_[0]);
      exti_[0] = v;
      break;
    case 1:
      exti_[r] = v;
      break;
    case 2:
    case 3:
      exti_[r] = v;
      update_exti_armed();
      break;
    case 4: {  // SWIER: a 0 -> 1 transition raises the line
      std::uint32_t rise = v & ~exti_[4];
      exti_[4] |= v;
      if (rise != 0) exti_raise(rise);
      break;
    }
    case 5: {  // PR: write 1 to clear
      exti_[5] &= ~v;
      exti_[4] &= ~v;
      // The lines reach the NVIC as levels: a shared vector (lines 5 to 9, 10 to 15) with other
      // lines still pending and unmasked stays asserted, so it is pending again.
      std::uint32_t still = exti_[5] & exti_[0];
      std::uint32_t shared = 0;
      if (v & 0x03E0u) shared |= still & 0x03E0u;
      if (v & 0xFC00u) shared |= still & 0xFC00u;
      exti_pend(shared);
      break;
    }
    default:
      break;
  }
}

// A port's configuration and output latch; only the pins whose settings changed are resolved again.
void Gpio::write_port(int port, unsigned r, std::uint32_t v) {
  if (!kGpioTable.write_known(r, v, mcu_.diag(), static_cast<char>('A' + port))) return;
  if (!writable(port, kGpioTable[r].name.data())) return;
  Port &pt = ports_[port];
  // Only the pins whose settings changed are resolved again.
  // The pins of the fields (`width` bits each, the first for pin `first`) with a changed bit:
  // one step per changed bit, as a write usually touches one pin's field.
  auto fields = [](std::uint32_t diff, unsigned width, unsigned first) {
    std::uint32_t pins = 0;
    for (; diff != 0; diff &= diff - 1)
      pins |= 1u << (first + static_cast<unsigned>(__builtin_ctz(diff)) / width);
    return static_cast<std::uint16_t>(pins);
  };
  std::uint16_t touched = 0;
  switch (r) {
    case kModer:
      touched = fields(pt.moder ^ v, 2, 0);
      if (touched != 0) ++routing_generation_;
      pt.moder = v;
      break;
    case kOtyper:
      touched = static_cast<std::uint16_t>(pt.otyper ^ v);
      pt.otyper = v & 0xFFFFu;
      break;
    case kOspeedr:
      pt.ospeedr = v;
      return;  // no effect on levels
    case kPupdr:
      touched = fields(pt.pupdr ^ v, 2, 0);
      pt.pupdr = v;
      break;
    case kOdr:
      touched = static_cast<std::uint16_t>(pt.odr ^ v);
      pt.odr = v & 0xFFFFu;
      break;
    case kBsrr:
      write_bsrr(port, v);
      return;
    case kLckr:  // kept so that it reads back; the lock itself is not modelled
      pt.lckr = v;
      return;
    case kAfrl:
      touched = fields(pt.afr[0] ^ v, 4, 0);
      if (touched != 0) ++routing_generation_;
      pt.afr[0] = v;
      break;
    case kAfrh:
      touched = fields(pt.afr[1] ^ v, 4, 8);
      if (touched != 0) ++routing_generation_;
      pt.afr[1] = v;
      break;
    default:
      return;
  }
  if (touched == 0) return;
  if (r <= kPupdr) classify(port, touched);
  resolve(port, touched);
}

void Gpio::set_external_pull(Pin p, Pull pull) {
  ports_[p.port].ext_pull[p.index] = pull;
  classify(p.port, p.mask());
  refresh(p);
}

void Gpio::driver_changed(Pin p, Drive before, Drive after) {
  Port &pt = ports_[p.port];
  if (before == Drive::kLow) --pt.ext_low[p.index];
  if (before == Drive::kHigh) --pt.ext_high[p.index];
  if (after == Drive::kLow) ++pt.ext_low[p.index];
  if (after == Drive::kHigh) ++pt.ext_high[p.index];
  if (pt.ext_low[p.index] != 0 || pt.ext_high[p.index] != 0)
    pt.ext_driven |= p.mask();
  else
    pt.ext_driven &= static_cast<std::uint16_t>(~p.mask());
  update_latch(pt);
  refresh(p);
}

int Gpio::watch(Pin p, Watcher fn) {
  auto w = std::make_unique<Watch>(Watch{0, p, nullptr, nullptr, std::move(fn)});
  w->call = [](void *erased, Pin pin, bool lv) { (*static_cast<Watcher *>(erased))(pin, lv); };
  w->context = &w->fn;
  return add_watch(std::move(w));
}

int Gpio::watch(Pin p, WatchFn fn, void *context) {
  return add_watch(std::make_unique<Watch>(Watch{0, p, fn, context, nullptr}));
}

int Gpio::add_watch(std::unique_ptr<Watch> w) {
  const int h = next_watch_++;
  w->handle = h;
  const Pin p = w->pin;
  watches_.push_back(std::move(w));
  by_pin_[p.id()].push_back(watches_.back().get());
  update_pin_watches(p);
  mcu_.gpio_watch_added(p);
  return h;
}

std::vector<Pin> Gpio::watched_pins() const {
  std::vector<Pin> pins;
  for (const auto &w : watches_)
    pins.push_back(w->pin);
  return pins;
}

void Gpio::unwatch(int handle) {
  auto it = std::find_if(watches_.begin(), watches_.end(),
                         [&](const auto &w) { return w->handle == handle; });
  if (it == watches_.end()) return;
  Pin p = (*it)->pin;
  std::vector<Watch *> &list = by_pin_[p.id()];
  list.erase(std::find(list.begin(), list.end(), it->get()));
  // A watcher that removes itself (or another) is still running: free it after the dispatch.
  if (dispatching_ > 0) retired_.push_back(std::move(*it));
  watches_.erase(it);
  update_pin_watches(p);
}

int Gpio::watch_drive(Pin p, DriveWatchFn fn, void *context) {
  const int h = next_watch_++;
  drive_watches_.push_back(DriveWatch{h, p, mcu_drive(p), fn, context});
  ports_[p.port].drive_watched |= p.mask();
  update_latch(ports_[p.port]);
  return h;
}

void Gpio::unwatch_drive(int handle) {
  auto it = std::find_if(drive_watches_.begin(), drive_watches_.end(),
                         [&](const DriveWatch &w) { return w.handle == handle && w.call; });
  if (it == drive_watches_.end()) return;
  const Pin p = it->pin;
  if (drive_dispatching_ > 0) {
    it->call = nullptr;  // still being walked: dropped after the dispatch
    drive_retired_ = true;
  } else {
    drive_watches_.erase(it);
  }
  const bool others = std::any_of(drive_watches_.begin(), drive_watches_.end(),
                                  [&](const DriveWatch &w) { return w.call && w.pin == p; });
  if (others) return;
  ports_[p.port].drive_watched &= static_cast<std::uint16_t>(~p.mask());
  update_latch(ports_[p.port]);
}

// ---- PinDriver

PinDriver::PinDriver(Mcu &mcu, Pin pin, Kind kind) : mcu_(mcu), pin_(pin), kind_(kind) {}

PinDriver::~PinDriver() {
  apply(Drive::kNone);
}

void PinDriver::set(bool high) {
  if (kind_ == Kind::kOpenDrain)
    apply(high ? Drive::kNone : Drive::kLow);
  else
    apply(high ? Drive::kHigh : Drive::kLow);
}

void PinDriver::release() {
  apply(Drive::kNone);
}

void PinDriver::apply(Drive d) {
  if (d == drive_) return;
  Drive before = drive_;
  drive_ = d;
  mcu_.gpio().driver_changed(pin_, before, d);
}

}  // namespace sim
