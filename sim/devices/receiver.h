// The radio-control receiver on USART3's receive pin (PC11), with the pilot's transmitter behind
// it.
//
// Wire: a 25-byte serial-bus frame (start byte 0x0F, sixteen 11-bit channels laid end to end least
// significant bit first from byte 1 on, a flags byte, end byte 0x00), bytes back to back, one frame
// every 14 ms (normal mode) or 7 ms (high-speed mode). The line is 8N1 at 100000 baud, which is
// what the board's USART3 expects; 8E2, what a serial-bus receiver really sends, is an option so
// the mismatch can be shown (the board's 8N1 receiver then samples the parity bit as its stop bit).
// The wire's inversion is left out: the board has no inverter and its USART is not set to invert,
// so the model sends the levels the USART decodes (idle high).
//
// Each byte reaches the USART at its wire time (its last stop bit), and PC11 follows it bit by bit
// (drive_bits) or is simply held at the idle level. A receiver that is absent or powered down
// leaves the pin undriven.
//
// The pilot side is a Transmitter: sticks and switches in physical terms, turned into channel
// counts through its end points. The stick end points are where the flight controller's
// calibration puts full travel (roll 210..1596, pitch 221..1608, throttle 178..1555, yaw
// 209..1596); switches send 400, 1000 and 1600, the middles of the up, middle and down windows the
// flight controller decodes (its 0..300 and 1700.. windows mean an unreadable switch). Positive
// roll and yaw are stick right, positive pitch is the right stick pushed forward, throttle runs
// from 0 (stick at the bottom) to 1 (top); no channel is reversed, so left, back and bottom send
// the low counts. Switches A, B, C and G send the low count when up; D, E, F and H are mounted the
// other way round on the AT9S and send the high count when up.
//
// Link events for scenarios: link_lost_failsafe() (frames go on with the failsafe preset: channel 1
// at 1000, channel 12 at 300, throttle low, the rest centred; flags "frame lost" and "failsafe"),
// link_lost_silent() (no more frames), link_regained(), corrupt_next_byte(), drop_next_byte(),
// power_up_at_phase() (the receiver comes up in the middle of a frame), and raw garbage on the line
// (send_raw, noise_burst). Each of these acts from the next byte or frame that starts on the wire.
//
// Faults (kit::DeviceFaults, also reachable by name): kAbsent (nothing driven, nothing sent),
// kSilent (no frames, the line idles high), kOfflineValues (the failsafe frames above), kFrameLoss
// (each frame is left off the wire with frame_loss_probability, from the seeded generator).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <span>
#include <utility>

#include "sim/devices/kit/faults.h"
#include "sim/mcu/board.h"
#include "sim/mcu/event.h"
#include "sim/mcu/gpio.h"
#include "sim/mcu/usart.h"

namespace sim {

class Mcu;

// Sixteen channels, channel k + 1 at index k; only the low 11 bits are sent.
using ReceiverChannels = std::array<std::uint16_t, 16>;
using ReceiverFrame = std::array<std::uint8_t, 25>;

enum class ReceiverMode : std::uint8_t { kNormal, kHighSpeed };  // a frame every 14 ms / 7 ms
enum class ReceiverFraming : std::uint8_t { k8N1, k8E2 };

enum class TxSwitch : std::uint8_t { kA, kB, kC, kD, kE, kF, kG, kH };
enum class SwitchPosition : std::uint8_t { kUp, kMid, kDown };

class Transmitter {
 public:
  struct StickEnds {
    std::uint16_t low, high;  // counts at -1 (0 for the throttle) and at +1
  };
  static constexpr StickEnds kRollEnds{210, 1596};      // channel 1, right stick horizontal
  static constexpr StickEnds kPitchEnds{221, 1608};     // channel 2, right stick vertical
  static constexpr StickEnds kThrottleEnds{178, 1555};  // channel 3, left stick vertical
  static constexpr StickEnds kYawEnds{209, 1596};       // channel 4, left stick horizontal
  static constexpr std::uint16_t kSwitchLow = 400, kSwitchMid = 1000, kSwitchHigh = 1600;
  static constexpr std::uint16_t kAuxCentre = 1000;  // channels 13 to 16 (knobs and levers)

  Transmitter();

  // roll, pitch, yaw in -1..1, throttle in 0..1; values outside are held at the end stops.
  void set_sticks(double roll, double pitch, double throttle, double yaw);
  void set_roll(double v) { roll_ = clamp(v, -1, 1); }
  void set_pitch(double v) { pitch_ = clamp(v, -1, 1); }
  void set_throttle(double v) { throttle_ = clamp(v, 0, 1); }
  void set_yaw(double v) { yaw_ = clamp(v, -1, 1); }
  // Throttle down, yaw full right, right stick full back and left: the flight controller's
  // arming gesture.
  void hold_arming_gesture() { set_sticks(-1, -1, 0, 1); }
  void centre_sticks() { set_sticks(0, 0, 0, 0); }
  void set_switch(TxSwitch s, SwitchPosition p) { switches_[static_cast<unsigned>(s)] = p; }
  // Channels 13 to 16 as raw counts.
  void set_aux(unsigned channel, std::uint16_t count);

  double roll() const { return roll_; }
  double pitch() const { return pitch_; }
  double throttle() const { return throttle_; }
  double yaw() const { return yaw_; }
  SwitchPosition switch_position(TxSwitch s) const { return switches_[static_cast<unsigned>(s)]; }

  ReceiverChannels channels() const;
  static std::uint16_t stick_count(StickEnds ends, double fraction);  // fraction 0..1 of travel
  static std::uint16_t switch_count(TxSwitch s, SwitchPosition p);

 private:
  static double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
  double roll_ = 0, pitch_ = 0, throttle_ = 0, yaw_ = 0;
  std::array<SwitchPosition, 8> switches_{};
  std::array<std::uint16_t, 4> aux_{};
};

struct ReceiverConfig {
  bool present = true;  // false: no receiver on the board, PC11 left undriven
  ReceiverMode mode = ReceiverMode::kNormal;
  ReceiverFraming framing = ReceiverFraming::k8N1;
  bool powered = true;         // sending from power-on; false: quiet until power_up_at_phase()
  std::uint64_t phase_ns = 0;  // at power-on the receiver is this far into a frame period
  bool drive_bits = true;      // PC11 follows every bit; false: held at the idle level
  double frame_loss_probability = 0.5;  // per frame while Fault::kFrameLoss is set
  kit::DeviceFaults faults;
};

class ReceiverModel final : public BoardPart {
 public:
  static constexpr std::uint8_t kStartByte = 0x0F, kEndByte = 0x00;
  static constexpr std::uint8_t kFlagFrameLost = 0x04, kFlagFailsafe = 0x08;
  static constexpr std::uint32_t kBaud = 100000;

  ReceiverModel(Mcu &mcu, ReceiverConfig config, std::uint64_t seed);
  ReceiverModel(const ReceiverModel &) = delete;
  ReceiverModel &operator=(const ReceiverModel &) = delete;
  void power_on_reset() override;

  Transmitter &transmitter() { return tx_; }
  kit::DeviceFaults &faults() { return faults_; }

  // ---- link events (from the next frame on)
  void link_lost_failsafe() { faults_.set(kit::Fault::kOfflineValues); }
  void link_lost_silent() { faults_.set(kit::Fault::kSilent); }
  void link_regained();
  void set_failsafe_channels(const ReceiverChannels &c) { failsafe_ = c; }
  const ReceiverChannels &failsafe_channels() const { return failsafe_; }

  // ---- wire events
  void corrupt_next_byte(std::uint8_t value);  // the next byte of a frame goes out as `value`
  void drop_next_byte();                       // the next byte of a frame is left off the wire
  // The receiver comes up now, `phase_ns` into a frame period (0: a frame starts now); the frame
  // in progress is sent from its first byte that starts from now on.
  void power_up_at_phase(std::uint64_t phase_ns);
  void power_down();
  void set_mode(ReceiverMode m);  // from the next frame
  void set_framing(ReceiverFraming f) { framing_ = f; }
  void set_drive_bits(bool on) { config_.drive_bits = on; }  // from the next byte
  // Bytes put on the line now, back to back, in `format` (anything: a wrong rate gives framing
  // errors), beside whatever the receiver is sending.
  void send_raw(std::span<const std::uint8_t> bytes, const UartFormat &format);
  // `bytes` random bytes from the seeded generator, at random small gaps, some of them in the
  // wrong rate or framing; returns when the burst ends on the wire (ns).
  std::uint64_t noise_burst(std::size_t bytes);

  // ---- view
  bool powered() const { return powered_; }
  ReceiverMode mode() const { return mode_; }
  std::uint64_t frame_interval_ns() const;
  UartFormat format() const;
  std::uint64_t byte_ns() const { return format().frame_ns(); }
  std::uint64_t frames_started() const { return frames_started_; }  // first byte on the wire
  std::uint64_t bytes_sent() const { return bytes_sent_; }
  // The last frame put on the wire as built (before any corruption) and the time its first byte
  // started.
  const ReceiverFrame &last_frame() const { return frame_; }
  std::uint64_t last_frame_start_ns() const { return last_frame_start_ns_; }
  std::uint64_t next_frame_start_ns() const;

  // The frame for these channels, flags and end byte, packed as the receiver packs it.
  static ReceiverFrame pack(const ReceiverChannels &channels, std::uint8_t flags = 0,
                            std::uint8_t end = kEndByte);

 private:
  void slot();                         // the byte at slot_ of the current frame is due
  void schedule_slot(unsigned index);  // next byte of this frame, or the next frame
  void begin_frame();                  // builds the frame at its start
  void put_byte(std::uint64_t start_ns, std::uint8_t byte, const UartFormat &f);
  void edge();
  void drive_idle();

  Mcu &mcu_;
  Usart &usart_;
  ReceiverConfig config_;
  kit::DeviceFaults faults_;
  Transmitter tx_;
  ReceiverChannels failsafe_{};
  ReceiverMode mode_;
  ReceiverFraming framing_;
  std::mt19937_64 rng_;
  std::uint64_t seed_;
  PinDriver pin_;
  Event slot_event_, edge_event_;

  bool powered_ = false;
  bool frame_on_wire_ = false;  // the current frame is being sent (not dropped or silent)
  bool frame_counted_ = false;
  std::int64_t frame_start_ns_ = 0;
  unsigned slot_ = 0;
  ReceiverFrame frame_{};
  std::uint64_t last_frame_start_ns_ = 0;
  bool corrupt_pending_ = false, drop_pending_ = false;
  std::uint8_t corrupt_value_ = 0;
  std::uint64_t frames_started_ = 0, bytes_sent_ = 0;
  std::deque<std::pair<std::uint64_t, bool>> edges_;  // pending level changes of PC11, in order
};

}  // namespace sim
