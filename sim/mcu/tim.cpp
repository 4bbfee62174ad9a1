#include "sim/mcu/tim.h"

#include <algorithm>
#include <string>

#include "sim/mcu/mcu.h"

namespace sim {

namespace {
enum : unsigned {
  kCr1,
  kCr2,
  kSmcr,
  kDier,
  kSr,
  kEgr,
  kCcmr1,
  kCcmr2,
  kCcer,
  kCnt,
  kPsc,
  kArr,
  kRcr,
  kCcr1,
  kCcr2,
  kCcr3,
  kCcr4,
  kBdtr,
  kDcr,
  kDmar,
  kOr,
};
constexpr std::uint32_t kCen = 1u << 0, kUdis = 1u << 1, kOpm = 1u << 3, kDir = 1u << 4,
                        kCms = 3u << 5, kArpe = 1u << 7;
constexpr std::uint32_t kMoe = 1u << 15;

// OCxM of channel ch (1..4) and its CCMR field position.
unsigned oc_shift(int ch) {
  return ((ch - 1) % 2) * 8u;
}
unsigned ccmr_id(int ch) {
  return ch <= 2 ? kCcmr1 : kCcmr2;
}
}  // namespace

const Tim::Kind Tim::kTim1{&soc::kTim1, true, false, 4};
const Tim::Kind Tim::kTim4{&soc::kTim4, false, false, 4};
const Tim::Kind Tim::kTim5{&soc::kTim5, false, true, 4};
const Tim::Kind Tim::kTim10{&soc::kTim10, false, false, 1};

Tim::Tim(Mcu &mcu, const Kind &kind) : mcu_(mcu), kind_(kind) {
  for (int ch = 1; ch <= 4; ++ch)
    track_[ch - 1].edge = std::make_unique<Event>(
        std::string(kind.wiring->name) + " CH" + std::to_string(ch), [this, ch] { edge_due(ch); },
        Event::Clock::kCore);
}

Tim::~Tim() = default;

void Tim::reset() {
  for (auto &r : r_)
    r = 0;
  r_[kArr] = counter_max();
  running_ = false;
  seg_start_ = 0;
  seg_cnt_ = 0;
  psc_ = 0;
  arr_ = counter_max();
  for (auto &c : ccr_)
    c = 0;
  updates_ = 0;
  for (auto &t : track_) {
    t.edge->cancel();
    t.fn = nullptr;
    t.on = false;
  }
  const ClockTree &c = mcu_.rcc().clocks();
  std::uint32_t tclk = kind_.wiring->apb2() ? c.tim_apb2() : c.tim_apb1();
  ratio_ = tclk ? std::max<std::uint32_t>(1, c.hclk / tclk) : 1;
}

std::uint32_t Tim::reg(unsigned id) const {
  return r_[id];
}

Cycles Tim::tick_cycles() const {
  return Cycles{ratio_} * (Cycles{psc_} + 1);
}

std::uint64_t Tim::tick_ns() const {
  return tick_cycles() * 1'000'000'000ull / core().hz();
}

bool Tim::preload(int ch) const {
  return ((r_[ccmr_id(ch)] >> (oc_shift(ch) + 3)) & 1u) != 0;
}

Cycles Tim::next_update() const {
  if (!running_ || arr_ == 0) return kNever;  // a zero auto-reload blocks the counter
  std::uint32_t top = seg_cnt_ <= arr_ ? arr_ : counter_max();
  return seg_start_ + (Cycles{top} - seg_cnt_ + 1) * tick_cycles();
}

void Tim::update_event(Cycles at) {
  seg_start_ = at;
  seg_cnt_ = 0;
  psc_ = r_[kPsc];
  if (r_[kCr1] & kArpe) arr_ = r_[kArr];
  for (int ch = 1; ch <= kind_.channels; ++ch)
    if (preload(ch)) ccr_[ch - 1] = r_[kCcr1 + ch - 1];
  r_[kSr] |= 1u;  // UIF
  ++updates_;
}

void Tim::catch_up() {
  if (!running_) return;
  Cycles now = core().now();
  for (;;) {
    Cycles u = next_update();
    if (u == kNever || u > now) return;
    update_event(u);
    // Every later period until now is the same as this one: the shadows equal their registers.
    Cycles period = (Cycles{arr_} + 1) * tick_cycles();
    if (arr_ != 0 && now >= seg_start_ + period) {
      Cycles k = (now - seg_start_) / period;
      seg_start_ += k * period;
      updates_ += k;
    }
  }
}

std::uint32_t Tim::counter() {
  catch_up();
  if (!running_) return seg_cnt_;
  return static_cast<std::uint32_t>(seg_cnt_ + (core().now() - seg_start_) / tick_cycles());
}

std::uint32_t Tim::arr_active() {
  catch_up();
  return arr_;
}
std::uint32_t Tim::psc_active() {
  catch_up();
  return psc_;
}

void Tim::anchor_now() {
  if (!running_) return;
  std::uint32_t c = counter();
  seg_start_ += Cycles{c - seg_cnt_} * tick_cycles();  // keeps the phase within the current step
  seg_cnt_ = c;
}

void Tim::rebase(std::uint32_t count) {
  seg_start_ = core().now();
  seg_cnt_ = count;
}

void Tim::set_running() {
  bool should = (r_[kCr1] & kCen) && mcu_.rcc().enabled(kind_.wiring->gate);
  if (should == running_) return;
  if (should) {
    rebase(seg_cnt_);
    running_ = true;
  } else {
    std::uint32_t c = counter();
    running_ = false;
    seg_cnt_ = c;
  }
}

void Tim::clocks_changed() {
  std::uint32_t c = counter();
  const ClockTree &t = mcu_.rcc().clocks();
  std::uint32_t tclk = kind_.wiring->apb2() ? t.tim_apb2() : t.tim_apb1();
  ratio_ = tclk ? std::max<std::uint32_t>(1, t.hclk / tclk) : 1;
  rebase(c);
  set_running();
  outputs_changed();
}

bool Tim::ref(int ch, std::uint32_t cnt) const {
  unsigned m = (r_[ccmr_id(ch)] >> (oc_shift(ch) + 4)) & 7u;
  std::uint32_t ccr = ccr_[ch - 1];
  switch (m) {
    case 6:
      return cnt < ccr;
    case 7:
      return !(cnt < ccr);
    case 5:
      return true;
    default:
      return false;
  }
}

Drive Tim::output(int ch) {
  if (ch < 1 || ch > kind_.channels || !mcu_.rcc().enabled(kind_.wiring->gate)) return Drive::kNone;
  std::uint32_t ccer = r_[kCcer] >> (4 * (ch - 1));
  if (!(ccer & 1u)) return Drive::kNone;
  if (kind_.advanced && !(r_[kBdtr] & kMoe)) return Drive::kNone;
  bool level = ref(ch, counter()) != ((ccer & 2u) != 0);
  return level ? Drive::kHigh : Drive::kLow;
}

TimChannelView Tim::channel(int ch) {
  TimChannelView v;
  if (ch < 1 || ch > kind_.channels) return v;
  catch_up();
  std::uint32_t ccer = r_[kCcer] >> (4 * (ch - 1));
  v.output_enabled = (ccer & 1u) && (!kind_.advanced || (r_[kBdtr] & kMoe)) &&
                     mcu_.rcc().enabled(kind_.wiring->gate);
  v.counting = running_ && arr_ != 0;
  v.compare = ccr_[ch - 1];
  std::uint64_t steps = std::uint64_t{arr_} + 1;
  std::uint64_t tick = tick_cycles();
  std::uint64_t hz = core().hz();
  v.period_ns = steps * tick * 1'000'000'000ull / hz;
  unsigned m = (r_[ccmr_id(ch)] >> (oc_shift(ch) + 4)) & 7u;
  std::uint64_t active = 0;
  if (m == 6) active = std::min<std::uint64_t>(ccr_[ch - 1], steps);
  if (m == 7) active = steps - std::min<std::uint64_t>(ccr_[ch - 1], steps);
  if (m == 5) active = steps;
  if (ccer & 2u) active = steps - active;
  v.high_ns = active * tick * 1'000'000'000ull / hz;
  return v;
}

std::uint32_t Tim::read_register(unsigned id) {
  if (!mcu_.rcc().enabled(kind_.wiring->gate)) return 0;
  switch (id) {
    case kCnt:
      return counter();
    case kSr:
      catch_up();
      return r_[kSr];
    default:
      return id < 21 ? r_[id] : 0;
  }
}

void Tim::write_register(unsigned id, std::uint32_t v) {
  if (!mcu_.rcc().enabled(kind_.wiring->gate)) {
    mcu_.misuse(std::string("write to ") + kind_.wiring->name + " with its clock off (ignored)");
    return;
  }
  if (!kind_.wide && (id == kCnt || id == kArr || (id >= kCcr1 && id <= kCcr4))) v &= 0xFFFFu;
  catch_up();
  switch (id) {
    case kCr1:
      r_[kCr1] = v & 0x3FFu;
      if (v & (kDir | kCms | kOpm))
        mcu_.not_modelled("timer down, centre-aligned or one-pulse counting");
      if (v & kUdis) mcu_.not_modelled("timer update disable");
      set_running();
      outputs_changed();
      return;
    case kSmcr:
      r_[kSmcr] = v & 0xFFF7u;
      if ((v & 7u) != 0 || (v & (1u << 14)))
        mcu_.not_modelled("timer slave modes and external clocks");
      return;
    case kDier:
      r_[kDier] = v;
      if (v != 0) mcu_.not_modelled("timer interrupts and DMA requests");
      return;
    case kSr:
      r_[kSr] &= v;
      return;
    case kEgr:
      if (v & 1u) {  // UG: reinitialise the counter and load every shadow register
        update_event(core().now());
        outputs_changed();
      }
      return;
    case kCcmr1:
    case kCcmr2: {
      r_[id] = v & 0xFFFFu;
      for (int half = 0; half < 2; ++half) {
        unsigned f = (v >> (8 * half)) & 0xFFu;
        unsigned m = (f >> 4) & 7u;
        if ((f & 3u) != 0)
          mcu_.not_modelled("timer input capture");
        else if (m >= 1 && m <= 3)
          mcu_.not_modelled("timer output compare match modes");
        if (f & 0x80u) mcu_.not_modelled("timer output compare clear");
      }
      outputs_changed();
      return;
    }
    case kCcer:
      r_[kCcer] = v & 0xFFFFu;
      if (v & 0x4444u) mcu_.not_modelled("timer complementary outputs");
      outputs_changed();
      return;
    case kCnt:
      rebase(v);
      outputs_changed();
      return;
    case kPsc:
      r_[kPsc] = v & 0xFFFFu;  // takes effect at the next update event
      return;
    case kArr:
      r_[kArr] = v;
      if (!(r_[kCr1] & kArpe)) {
        // Anchor at the present count first: a new value below it lets the counter run on to its
        // maximum before it wraps, as the chip does.
        anchor_now();
        arr_ = v;
        outputs_changed();
      }
      return;
    case kRcr:
      r_[kRcr] = v & 0xFFu;
      if (!kind_.advanced) return;
      if (r_[kRcr] != 0) mcu_.not_modelled("timer repetition counter");
      return;
    case kCcr1:
    case kCcr2:
    case kCcr3:
    case kCcr4: {
      int ch = static_cast<int>(id - kCcr1) + 1;
      if (ch > kind_.channels) return;
      r_[id] = v;
      if (!preload(ch)) {
        ccr_[ch - 1] = v;
        outputs_changed();
      }
      return;
    }
    case kBdtr:
      if (!kind_.advanced) return;
      r_[kBdtr] = v & 0xFFFFu;
      if (v & (1u << 12)) mcu_.not_modelled("timer break input");
      outputs_changed();
      return;
    case kCr2:
      r_[kCr2] = v & 0x7FFDu;
      return;
    case kOr:
      r_[kOr] = v;
      return;
    default:
      mcu_.not_modelled("timer DMA burst registers");
      return;
  }
}

// ---- edges for watchers and the recorder

void Tim::outputs_changed() {
  for (int ch = 1; ch <= 4; ++ch)
    if (track_[ch - 1].on) {
      track_[ch - 1].fn();
      arm_tracking(ch);
    }
}

Cycles Tim::next_edge(int ch) {
  catch_up();
  if (!running_) return kNever;
  Cycles u = next_update();
  std::uint32_t cnt = counter();
  std::uint32_t ccr = ccr_[ch - 1];
  std::uint32_t top = seg_cnt_ <= arr_ ? arr_ : counter_max();
  if (cnt < ccr && ccr <= top) {
    Cycles m = seg_start_ + (Cycles{ccr} - seg_cnt_) * tick_cycles();
    return std::min(m, u);
  }
  return u;
}

void Tim::arm_tracking(int ch) {
  Track &t = track_[ch - 1];
  t.edge->cancel();
  if (!t.on) return;
  Cycles when = next_edge(ch);
  if (when == kNever) return;
  t.edge->at_cycle(when);
}

void Tim::edge_due(int ch) {
  catch_up();
  track_[ch - 1].fn();
  arm_tracking(ch);
}

void Tim::track(int ch, std::function<void()> on_edge) {
  if (ch < 1 || ch > kind_.channels) return;
  track_[ch - 1].fn = std::move(on_edge);
  track_[ch - 1].on = true;
  arm_tracking(ch);
}

void Tim::untrack(int ch) {
  if (ch < 1 || ch > kind_.channels) return;
  Track &t = track_[ch - 1];
  t.edge->cancel();
  t.fn = nullptr;
  t.on = false;
}

}  // namespace sim
