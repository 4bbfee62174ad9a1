/*
 * Turns stick and switch positions into 25-byte frames and plays them onto a simulated USART and
 * its receive pin in virtual time. One event steps through the byte slots of a frame period: slot
 * 0 builds the frame from the transmitter or the failsafe preset, a slot with a frame on the wire
 * passes its byte to put_byte(), and schedule_slot() arms the next slot or the next frame.
 * put_byte() also queues the byte's level changes, which a second event plays out on the pin. Link
 * faults are looked at when a frame begins, so bytes already handed over stay as they were.
 */
#include "sim/devices/receiver.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sim/mcu/mcu.h"

namespace sim {

namespace {

constexpr std::uint64_t kNormalIntervalNs = 14'000'000, kHighSpeedIntervalNs = 7'000'000;
constexpr std::uint64_t kSeedMix = 0x5B05'2E1C'0A75'9E11ull;  // this chip's share of the seed

// Levels of one byte's bits on the wire (start, data least significant first, parity, stops).
bool bit_level(unsigned i, std::uint8_t byte, const UartFormat &f) {
  if (i == 0) return false;
  if (i <= f.data_bits) return ((byte >> (i - 1)) & 1u) != 0;
  // The parity bit follows the data, so with 8E2 it is index 9 and the stops are 10 and 11. For
  // 0x0F, with four ones, even parity sends 0 and odd sends 1; a parity letter other than N or E
  // counts as odd.
  if (f.parity != 'N' && i == f.data_bits + 1u) {
    const bool odd = (__builtin_popcount(byte) & 1) != 0;
    return f.parity == 'E' ? odd : !odd;
  }
  return true;
}

}  // namespace

// ---- Transmitter

Transmitter::Transmitter() {
  switches_.fill(SwitchPosition::kUp);
  aux_.fill(kAuxCentre);
}

void Transmitter::set_sticks(double roll, double pitch, double throttle, double yaw) {
  set_roll(roll);
  set_pitch(pitch);
  set_throttle(throttle);
  set_yaw(yaw);
}

void Transmitter::set_aux(unsigned channel, std::uint16_t count) {
  if (channel < 13 || channel > 16) throw std::out_of_range("aux channels are 13 to 16");
  // Channel 13 lands at index 0. Counts wrap at 11 bits, so 2048 becomes 0.
  aux_[channel - 13] = static_cast<std::uint16_t>(count & 0x7FFu);
}

std::uint16_t Transmitter::stick_count(StickEnds ends, double fraction) {
  const double span = static_cast<double>(ends.high - ends.low);
  // Rounds halves away from zero: centred pitch gives 221 + lround(0.5 * 1387) = 221 + 694 = 915.
  return static_cast<std::uint16_t>(ends.low + std::lround(clamp(fraction, 0, 1) * span));
}

std::uint16_t Transmitter::switch_count(TxSwitch s, SwitchPosition p) {
  const bool reversed =
      s == TxSwitch::kD || s == TxSwitch::kE || s == TxSwitch::kF || s == TxSwitch::kH;
  switch (p) {
    case SwitchPosition::kMid:
      return kSwitchMid;
    case SwitchPosition::kUp:
      return reversed ? kSwitchHigh : kSwitchLow;
    case SwitchPosition::kDown:
    default:
      return reversed ? kSwitchLow : kSwitchHigh;
  }
}

ReceiverChannels Transmitter::channels() const {
  ReceiverChannels c{};
  // Roll, pitch and yaw run from -1 to 1 and are mapped to 0..1 here; throttle is already a
  // fraction.
  c[0] = stick_count(kRollEnds, (roll_ + 1) / 2);
  c[1] = stick_count(kPitchEnds, (pitch_ + 1) / 2);
  c[2] = stick_count(kThrottleEnds, throttle_);
  c[3] = stick_count(kYawEnds, (yaw_ + 1) / 2);
  // The enum order fixes the wiring: switches A to H go out on channels 5 to 12.
  for (unsigned s = 0; s < 8; ++s)
    c[4 + s] = switch_count(static_cast<TxSwitch>(s), switches_[s]);
  for (unsigned a = 0; a < 4; ++a)
    c[12 + a] = aux_[a];
  return c;
}

// ---- ReceiverModel

ReceiverModel::ReceiverModel(Mcu &mcu, ReceiverConfig config, std::uint64_t seed)
    : mcu_(mcu),
      usart_(mcu.usart3()),
      config_(config),
      faults_(config.faults),
      mode_(config.mode),
      framing_(config.framing),
      rng_(seed ^ kSeedMix),
      seed_(seed),
      pin_(mcu, PC(11), PinDriver::Kind::kPushPull),
      slot_event_("RX.byte", [this] { slot(); }),
      edge_event_("RX.edge", [this] { edge(); }) {
  // Written as a negated range test so that NaN is refused as well.
  if (!(config.frame_loss_probability >= 0 && config.frame_loss_probability <= 1))
    throw std::invalid_argument("frame loss probability must lie in 0..1");
  // The failsafe preset: the two values the flight controller reads as link lost, throttle low,
  // every other channel centred.
  failsafe_.fill(Transmitter::kSwitchMid);
  failsafe_[0] = 1000;
  failsafe_[1] = Transmitter::stick_count(Transmitter::kPitchEnds, 0.5);
  failsafe_[2] = Transmitter::kThrottleEnds.low;
  failsafe_[3] = Transmitter::stick_count(Transmitter::kYawEnds, 0.5);
  failsafe_[11] = 300;
}

void ReceiverModel::power_on_reset() {
  slot_event_.cancel();
  edge_event_.cancel();
  edges_.clear();
  // Seeding again makes the random draws repeat after each reset. Faults, sticks and the failsafe
  // preset are not touched here and carry over.
  rng_.seed(seed_ ^ kSeedMix);
  mode_ = config_.mode;
  framing_ = config_.framing;
  corrupt_pending_ = drop_pending_ = false;
  frames_started_ = bytes_sent_ = 0;
  frame_on_wire_ = false;
  powered_ = false;
  drive_idle();
  if (config_.powered) power_up_at_phase(config_.phase_ns);
}

std::uint64_t ReceiverModel::frame_interval_ns() const {
  return mode_ == ReceiverMode::kHighSpeed ? kHighSpeedIntervalNs : kNormalIntervalNs;
}

UartFormat ReceiverModel::format() const {
  return framing_ == ReceiverFraming::k8E2 ? UartFormat{kBaud, 8, 'E', 2}
                                           : UartFormat{kBaud, 8, 'N', 1};
}

std::uint64_t ReceiverModel::next_frame_start_ns() const {
  return static_cast<std::uint64_t>(frame_start_ns_ +
                                    static_cast<std::int64_t>(frame_interval_ns()));
}

// Leaves the absent fault alone, since a missing receiver does not come back with the link.
void ReceiverModel::link_regained() {
  faults_.clear(kit::Fault::kOfflineValues);
  faults_.clear(kit::Fault::kSilent);
  faults_.clear(kit::Fault::kFrameLoss);
}

void ReceiverModel::corrupt_next_byte(std::uint8_t value) {
  corrupt_pending_ = true;
  corrupt_value_ = value;
}

void ReceiverModel::drop_next_byte() {
  drop_pending_ = true;
}

void ReceiverModel::set_mode(ReceiverMode m) {
  // schedule_slot() reads the interval when it moves past byte 24, so the byte times of the frame
  // in progress do not change.
  mode_ = m;
}

void ReceiverModel::power_up_at_phase(std::uint64_t phase_ns) {
  powered_ = true;
  drive_idle();
  const std::uint64_t now = core().now_ns();
  const std::uint64_t interval = frame_interval_ns();
  // Signed, because the frame may have begun before time zero: at 0 ns with a phase of 250 us the
  // start is -250000.
  frame_start_ns_ = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(phase_ns % interval);
  // The first byte that starts from now on; bytes before it were sent before the receiver came up.
  const std::uint64_t b = byte_ns();
  const std::uint64_t into = phase_ns % interval;
  // Rounds up to the next byte boundary. With 100 us bytes a phase of 250 us gives byte 3, which
  // starts 50 us from now; past the last byte the result is capped at 25, meaning wait for the
  // next frame.
  const auto first = static_cast<unsigned>(std::min<std::uint64_t>((into + b - 1) / b, 25));
  // slot() builds a frame only at slot 0, so one joined midway must be built here. Calling this
  // for slot 0 too would make the frame loss draw twice.
  if (first > 0 && first < 25) begin_frame();  // the frame in progress
  schedule_slot(first);
}

void ReceiverModel::power_down() {
  powered_ = false;
  // Level changes still queued are not cancelled; edge() discards those that fall due while the
  // power is off.
  slot_event_.cancel();
  frame_on_wire_ = false;
  drive_idle();
}

void ReceiverModel::schedule_slot(unsigned index) {
  if (index >= 25) {
    frame_start_ns_ += static_cast<std::int64_t>(frame_interval_ns());
    slot_ = 0;
  } else {
    slot_ = index;
  }
  // Working from the frame start keeps rounding and lateness from adding up. A negative start
  // wraps in the cast and the sum wraps back: -250000 + 3 * 100000 = 50000.
  slot_event_.at_ns(static_cast<std::uint64_t>(frame_start_ns_) + slot_ * byte_ns());
}

void ReceiverModel::begin_frame() {
  // Driving the pin again at each frame lets a change of the absent fault reach it even when no
  // byte is sent.
  drive_idle();
  frame_on_wire_ = false;
  frame_counted_ = false;
  if (faults_.absent() || faults_.silent()) return;
  if (faults_.has(kit::Fault::kFrameLoss)) {
    // The draw comes before the choice of content, so failsafe frames can be lost too. Without
    // this fault no random number is used.
    std::bernoulli_distribution lost(config_.frame_loss_probability);
    if (lost(rng_)) return;
  }
  if (faults_.has(kit::Fault::kOfflineValues))
    frame_ = pack(failsafe_, kFlagFrameLost | kFlagFailsafe);
  else
    frame_ = pack(tx_.channels());
  frame_on_wire_ = true;
}

void ReceiverModel::slot() {
  if (!powered_) return;
  if (slot_ == 0) begin_frame();
  const std::uint64_t start = static_cast<std::uint64_t>(frame_start_ns_) + slot_ * byte_ns();
  if (frame_on_wire_) {
    // Counted at the first slot that runs, before the drop check, so a frame whose first byte is
    // dropped still counts. For a frame joined midway the recorded start is that of its first byte
    // sent.
    if (!frame_counted_) {
      frame_counted_ = true;
      ++frames_started_;
      last_frame_start_ns_ = start;
    }
    // A byte uses up one request at most: with both pending, this byte is dropped and the next one
    // corrupted.
    if (drop_pending_) {
      drop_pending_ = false;
    } else {
      std::uint8_t b = frame_[slot_];
      if (corrupt_pending_) {
        corrupt_pending_ = false;
        b = corrupt_value_;
      }
      put_byte(start, b, format());
    }
  }
  // Slots go on even when nothing is sent, which keeps the frame timing and lets a cleared fault
  // show at the next frame.
  schedule_slot(slot_ + 1);
}

void ReceiverModel::put_byte(std::uint64_t start_ns, std::uint8_t byte, const UartFormat &f) {
  usart_.send_to_rx_at(start_ns, std::span<const std::uint8_t>(&byte, 1), f);
  ++bytes_sent_;
  if (!config_.drive_bits) return;
  // Level changes of this byte, from the idle level; a byte sent beside another (noise) is merged
  // in time order.
  bool level = true;
  const unsigned bits = f.frame_bits();
  // For 0x0F at 8N1 and 100000 baud the line falls at 0, rises at 10 us, falls at 50 us and rises
  // at 90 us for the stop bit.
  for (unsigned i = 0; i <= bits; ++i) {
    const bool l = i < bits ? bit_level(i, byte, f) : true;
    if (l == level) continue;
    level = l;
    // Multiplying before dividing keeps the truncation below 1 ns for each bit: bit 3 at 115200
    // baud is 26041 ns, not 3 * 8680.
    const std::uint64_t t = start_ns + std::uint64_t{i} * 1'000'000'000ull / f.baud;
    if (edges_.empty() || edges_.back().first <= t) {
      edges_.emplace_back(t, l);
    } else {
      // upper_bound places the change after others at the same time, so the level added last wins.
      auto at = std::upper_bound(edges_.begin(), edges_.end(), t,
                                 [](std::uint64_t v, const auto &e) { return v < e.first; });
      edges_.insert(at, {t, l});
    }
  }
  // Moves the event only when the new front is earlier than the time it is already set for.
  if (!edges_.empty() && (!edge_event_.scheduled() || edge_event_.due_ns() > edges_.front().first))
    edge_event_.at_ns(edges_.front().first);
}

void ReceiverModel::edge() {
  const std::uint64_t now = core().now_ns();
  // Takes every change that is due, so the last one sets the level. Changes are removed even when
  // the pin is not driven.
  while (!edges_.empty() && edges_.front().first <= now) {
    if (powered_ && !faults_.absent()) pin_.set(edges_.front().second);
    edges_.pop_front();
  }
  if (!edges_.empty()) edge_event_.at_ns(edges_.front().first);
}

void ReceiverModel::drive_idle() {
  if (powered_ && !faults_.absent())
    pin_.set(true);
  else
    pin_.release();
}

void ReceiverModel::send_raw(std::span<const std::uint8_t> bytes, const UartFormat &format) {
  // Bypasses the frame machinery: pending corrupt and drop requests are left for the receiver's
  // own bytes.
  std::uint64_t t = core().now_ns();
  for (std::uint8_t b : bytes) {
    put_byte(t, b, format);
    t += format.frame_ns();
  }
}

std::uint64_t ReceiverModel::noise_burst(std::size_t bytes) {
  std::uint64_t t = core().now_ns();
  // Three of the ten kinds pick a fixed format, the rest keep the current one. The generator is
  // shared with frame loss, so a burst shifts later loss draws.
  std::uniform_int_distribution<int> value(0, 255), gap(0, 3), kind(0, 9);
  for (std::size_t n = 0; n < bytes; ++n) {
    UartFormat f = format();
    switch (kind(rng_)) {
      case 0:
        f = UartFormat{115200, 8, 'N', 1};  // wrong rate: framing errors and wrong values
        break;
      case 1:
        f = UartFormat{kBaud, 8, 'E', 2};
        break;
      case 2:
        f = UartFormat{57600, 8, 'N', 1};
        break;
      default:
        break;
    }
    put_byte(t, static_cast<std::uint8_t>(value(rng_)), f);
    t += f.frame_ns() + static_cast<std::uint64_t>(gap(rng_)) * 10'000u;
  }
  // Includes the gap after the last byte, up to 30 us; for zero bytes this is the current time.
  return t;
}

ReceiverFrame ReceiverModel::pack(const ReceiverChannels &channels, std::uint8_t flags,
                                  std::uint8_t end) {
  ReceiverFrame f{};
  f[0] = kStartByte;
  // Sixteen 11-bit values end to end, least significant bit first, in bytes 1 to 22.
  std::uint32_t acc = 0;
  unsigned have = 0, out = 1;
  for (std::uint16_t ch : channels) {
    acc |= std::uint32_t{ch & 0x7FFu} << have;
    have += 11;
    // At most 7 bits are left over, so 18 is the most held at once, and 176 bits fill 22 bytes
    // exactly. Channels 903 (0x387) and 915 (0x393) give 0x87, then 0x9B from (0x393 << 3) | 3.
    while (have >= 8) {
      f[out++] = static_cast<std::uint8_t>(acc & 0xFFu);
      acc >>= 8;
      have -= 8;
    }
  }
  f[23] = flags;
  f[24] = end;
  return f;
}

}  // namespace sim
