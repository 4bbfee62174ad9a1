/*
 * Models up-counting PWM timers by arithmetic on the core cycle clock instead of stepping them. An
 * anchor pair, seg_start_ and seg_cnt_, says what the count was at one cycle, and the current
 * count follows from the cycles elapsed since. Guest registers sit in r_, while psc_, arr_ and
 * ccr_ hold the values in effect; update_event copies between them at each overflow. catch_up
 * replays overdue overflows and has to run before state is read or changed. Changes that can move
 * an output end in outputs_changed, which calls the trackers and re-arms their edge events.
 */
#include "sim/mcu/tim.h"

#include <algorithm>
#include <string>

#include "sim/mcu/mcu.h"

namespace sim {

namespace {
using namespace tim;

// Channel ch's (1..4) copy of a CCMR field, and the register that holds it.
Field oc_field(Field f, int ch) {
  // Two channels share each CCMR register, so the shift repeats: channel 3 gives (3 - 1) % 2 = 0
  // and uses channel 1's bit positions, but in CCMR2.
  return f.step(static_cast<unsigned>(ch - 1) % 2u, ccmr::kStride);
}
unsigned ccmr_id(int ch) {
  return ch <= 2 ? kCcmr1 : kCcmr2;
}
// Channel ch's copy of a CCER field.
Field cc_field(Field f, int ch) {
  return f.step(static_cast<unsigned>(ch - 1), ccer::kStride);
}
}  // namespace

const Tim::Kind Tim::kTim1{&soc::kTim1, true, false, 4};
const Tim::Kind Tim::kTim4{&soc::kTim4, false, false, 4};
const Tim::Kind Tim::kTim5{&soc::kTim5, false, true, 4};
const Tim::Kind Tim::kTim10{&soc::kTim10, false, false, 1};

Tim::Tim(Mcu &mcu, const Kind &kind) : mcu_(mcu), kind_(kind) {
  // All four events are created even for a one-channel timer, because reset() cancels the edge of
  // every track_ entry without checking the channel count.
  for (int ch = 1; ch <= 4; ++ch)
    track_[ch - 1].edge = std::make_unique<Event>(
        std::string(kind.wiring->name) + " CH" + std::to_string(ch), [this, ch] { edge_due(ch); },
        Event::Clock::kCore);
}

Tim::~Tim() = default;

void Tim::reset() {
  for (unsigned i = 0; i < kTimTable.count; ++i)
    r_[i] = kTimTable[i].reset;
  // The table's ARR reset value is 16 bits wide, so it is replaced here with the full range of
  // this timer's counter.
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
    // A reset also drops the callbacks, so a watcher has to call track() again afterwards.
    t.edge->cancel();
    t.fn = nullptr;
    t.on = false;
  }
  const ClockTree &c = mcu_.rcc().clocks();
  std::uint32_t tclk = kind_.wiring->apb2() ? c.tim_apb2() : c.tim_apb1();
  // The floor of 1 keeps tick_cycles() from becoming 0, which counter() and catch_up() divide by;
  // a timer clock faster than HCLK would otherwise give a ratio of 0.
  ratio_ = tclk ? std::max<std::uint32_t>(1, c.hclk / tclk) : 1;
}

std::uint32_t Tim::reg(unsigned id) const {
  return r_[id];
}

Cycles Tim::tick_cycles() const {
  // PSC divides by its value plus one: a ratio of 2 with psc_ = 15 makes one count last 2 * 16 =
  // 32 core cycles.
  return Cycles{ratio_} * (Cycles{psc_} + 1);
}

std::uint64_t Tim::tick_ns() const {
  return tick_cycles() * 1'000'000'000ull / core().hz();
}

bool Tim::preload(int ch) const {
  return oc_field(ccmr::kOc1pe, ch).in(r_[ccmr_id(ch)]);
}

std::uint32_t Tim::oc_mode(int ch) const {
  return oc_field(ccmr::kOc1m, ch).of(r_[ccmr_id(ch)]);
}

Cycles Tim::next_update() const {
  if (!running_ || arr_ == 0) return kNever;  // a zero auto-reload blocks the counter
  // A count already above ARR misses the match and runs to the counter's maximum. With arr_ = 999,
  // a 16-bit counter at 0 overflows after 1000 steps, but one at 1500 needs 65535 - 1500 + 1 =
  // 64036.
  std::uint32_t top = seg_cnt_ <= arr_ ? arr_ : counter_max();
  return seg_start_ + (Cycles{top} - seg_cnt_ + 1) * tick_cycles();
}

void Tim::update_event(Cycles at) {
  // `at` is the cycle of the overflow, which may lie well before now; anchoring there keeps late
  // processing from shifting the phase.
  seg_start_ = at;
  seg_cnt_ = 0;
  psc_ = r_[kPsc];
  if (cr1::kArpe.in(r_[kCr1])) arr_ = r_[kArr];
  for (int ch = 1; ch <= kind_.channels; ++ch)
    if (preload(ch)) ccr_[ch - 1] = r_[kCcr1 + ch - 1];
  r_[kSr] |= sr::kUif.mask();
  ++updates_;
}

// The first overdue update is applied alone since it may load a new prescaler, ARR or compare
// value; only then are whole periods skipped in one go. With a period of 1000 cycles, seg_start_ =
// 5000 and now = 8300, k is 3, so the anchor moves to 8000 and updates_ grows by 3.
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

// Restarts the count from this cycle, discarding any partly elapsed step. A running timer must be
// caught up first, or overflows still due would be lost.
void Tim::rebase(std::uint32_t count) {
  seg_start_ = core().now();
  seg_cnt_ = count;
}

void Tim::set_running() {
  bool should = cr1::kCen.in(r_[kCr1]) && mcu_.rcc().enabled(kind_.wiring->gate);
  if (should == running_) return;
  if (should) {
    // The anchor cycle is stale after a stop, so it is renewed before running_ is set; otherwise
    // the stopped time would count as elapsed.
    rebase(seg_cnt_);
    running_ = true;
  } else {
    // The count must be read while running_ is still true, since counter() returns the old
    // seg_cnt_ once it is false.
    std::uint32_t c = counter();
    running_ = false;
    seg_cnt_ = c;
  }
}

void Tim::clocks_changed() {
  // Read before ratio_ changes, so that the cycles already elapsed are converted at the old rate.
  std::uint32_t c = counter();
  const ClockTree &t = mcu_.rcc().clocks();
  std::uint32_t tclk = kind_.wiring->apb2() ? t.tim_apb2() : t.tim_apb1();
  ratio_ = tclk ? std::max<std::uint32_t>(1, t.hclk / tclk) : 1;
  rebase(c);
  set_running();
  outputs_changed();
}

bool Tim::ref(int ch, std::uint32_t cnt) const {
  std::uint32_t ccr = ccr_[ch - 1];
  switch (oc_mode(ch)) {
    case ccmr::kPwm1:
      return cnt < ccr;
    case ccmr::kPwm2:
      return !(cnt < ccr);
    case ccmr::kForceActive:
      return true;
    default:
      // The remaining modes, including the match modes that writes report as not modelled, give an
      // inactive reference.
      return false;
  }
}

Drive Tim::output(int ch) {
  if (ch < 1 || ch > kind_.channels || !mcu_.rcc().enabled(kind_.wiring->gate)) return Drive::kNone;
  const std::uint32_t ccer = r_[kCcer];
  if (!cc_field(ccer::kCc1e, ch).in(ccer)) return Drive::kNone;
  if (kind_.advanced && !bdtr::kMoe.in(r_[kBdtr])) return Drive::kNone;
  // Comparing with CCxP acts as an exclusive or: a set polarity bit swaps high and low.
  bool level = ref(ch, counter()) != cc_field(ccer::kCc1p, ch).in(ccer);
  return level ? Drive::kHigh : Drive::kLow;
}

TimChannelView Tim::channel(int ch) {
  TimChannelView v;
  if (ch < 1 || ch > kind_.channels) return v;
  catch_up();
  const std::uint32_t ccer = r_[kCcer];
  v.output_enabled = cc_field(ccer::kCc1e, ch).in(ccer) &&
                     (!kind_.advanced || bdtr::kMoe.in(r_[kBdtr])) &&
                     mcu_.rcc().enabled(kind_.wiring->gate);
  v.counting = running_ && arr_ != 0;
  v.compare = ccr_[ch - 1];
  std::uint64_t steps = std::uint64_t{arr_} + 1;
  std::uint64_t tick = tick_cycles();
  std::uint64_t hz = core().hz();
  v.period_ns = steps * tick * 1'000'000'000ull / hz;
  const std::uint32_t m = oc_mode(ch);
  std::uint64_t active = 0;
  // Clamping to the period covers a compare value above ARR, which means active throughout. With
  // arr_ = 999, 16 cycles per step and a 16 MHz core, the period is 1,000,000 ns, and a compare of
  // 250 in PWM mode 1 gives 250,000 ns high.
  if (m == ccmr::kPwm1) active = std::min<std::uint64_t>(ccr_[ch - 1], steps);
  if (m == ccmr::kPwm2) active = steps - std::min<std::uint64_t>(ccr_[ch - 1], steps);
  if (m == ccmr::kForceActive) active = steps;
  if (cc_field(ccer::kCc1p, ch).in(ccer)) active = steps - active;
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
      return id < kTimTable.count ? r_[id] : 0;
  }
}

void Tim::write_register(unsigned id, std::uint32_t v) {
  if (!mcu_.rcc().enabled(kind_.wiring->gate)) {
    mcu_.misuse(std::string("write to ") + kind_.wiring->name + " with its clock off (ignored)");
    return;
  }
  if (!kind_.wide && (id == kCnt || id == kArr || (id >= kCcr1 && id <= kCcr4))) v &= counter_max();
  // Overflows that are already due must load the register values from before this write, so they
  // are replayed before anything is stored.
  catch_up();
  switch (id) {
    case kCr1:
      r_[kCr1] = v & kTimTable[kCr1].writable;
      if (v & bits(cr1::kDir, cr1::kCms, cr1::kOpm))
        mcu_.not_modelled("timer down, centre-aligned or one-pulse counting");
      if (cr1::kUdis.in(v)) mcu_.not_modelled("timer update disable");
      set_running();
      outputs_changed();
      return;
    case kSmcr:
      r_[kSmcr] = v & kTimTable[kSmcr].writable;
      if (v & bits(smcr::kSms, smcr::kEce))
        mcu_.not_modelled("timer slave modes and external clocks");
      return;
    case kDier:
      r_[kDier] = v & kTimTable[kDier].writable;
      if (v != 0) mcu_.not_modelled("timer interrupts and DMA requests");
      return;
    case kSr:
      // Writing 1 leaves a flag as it is and writing 0 clears it; a write cannot set one.
      r_[kSr] &= v;
      return;
    case kEgr:
      if (egr::kUg.in(v)) {  // reinitialise the counter and load every shadow register
        update_event(core().now());
        outputs_changed();
      }
      return;
    case kCcmr1:
    case kCcmr2: {
      r_[id] = v & kTimTable[id].writable;
      for (unsigned half = 0; half < 2; ++half) {
        const std::uint32_t m = ccmr::kOc1m.step(half, ccmr::kStride).of(v);
        if (ccmr::kCc1s.step(half, ccmr::kStride).in(v))
          mcu_.not_modelled("timer input capture");
        else if (m >= 1 && m <= 3)
          mcu_.not_modelled("timer output compare match modes");
        if (ccmr::kOc1ce.step(half, ccmr::kStride).in(v))
          mcu_.not_modelled("timer output compare clear");
      }
      outputs_changed();
      return;
    }
    case kCcer:
      r_[kCcer] = v & kTimTable[kCcer].writable;
      if (v & ccer::kCc1ne.every(4, ccer::kStride))
        mcu_.not_modelled("timer complementary outputs");
      outputs_changed();
      return;
    case kCnt:
      rebase(v);
      outputs_changed();
      return;
    case kPsc:
      r_[kPsc] = v & kTimTable[kPsc].writable;  // takes effect at the next update event
      return;
    case kArr:
      r_[kArr] = v;
      if (!cr1::kArpe.in(r_[kCr1])) {
        // Anchor at the present count first: a new value below it lets the counter run on to its
        // maximum before it wraps, as the chip does.
        anchor_now();
        arr_ = v;
        outputs_changed();
      }
      return;
    case kRcr:
      r_[kRcr] = v & kTimTable[kRcr].writable;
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
      // With preload on, the new value waits in r_ until update_event copies it to ccr_, so the
      // outputs do not change yet.
      if (!preload(ch)) {
        ccr_[ch - 1] = v;
        outputs_changed();
      }
      return;
    }
    case kBdtr:
      if (!kind_.advanced) return;
      r_[kBdtr] = v & kTimTable[kBdtr].writable;
      if (bdtr::kBke.in(v)) mcu_.not_modelled("timer break input");
      outputs_changed();
      return;
    case kCr2:
      r_[kCr2] = v & kTimTable[kCr2].writable;
      return;
    case kOr:
      r_[kOr] = v & kTimTable[kOr].writable;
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
      // The callback runs even if this channel's drive stayed the same; the pending edge is then
      // recomputed, as its old cycle may no longer hold.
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
  // The compare match counts only if it is still ahead and reachable before the wrap; otherwise
  // the next candidate is the update. At cnt == ccr the match has just happened, so the result
  // moves on to the overflow instead of repeating the same cycle.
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
  // Applies an overflow due at this cycle before the callback runs, so that it sees the state
  // after the edge.
  catch_up();
  track_[ch - 1].fn();
  arm_tracking(ch);
}

void Tim::track(int ch, std::function<void()> on_edge) {
  if (ch < 1 || ch > kind_.channels) return;
  track_[ch - 1].fn = std::move(on_edge);
  track_[ch - 1].on = true;
  // Only the next edge is scheduled; the callback is not run for the present level.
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
