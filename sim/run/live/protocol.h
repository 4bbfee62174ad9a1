// What a live page may say to the runner, one JSON object per WebSocket text message, and how
// each is checked. Nothing a page sends reaches the run unless it parses here: a message that is
// not an object, names an unknown type or key, lacks a field, carries a value of the wrong kind or
// out of range is refused whole, with the reason, and changes nothing.
//
//   {"type":"hello"}                      a page introduces itself; it is told its role
//   {"type":"take_control"}               a watching page asks for the sticks (granted when free)
//   {"type":"sticks","seq":12,"throttle":0.4,"yaw":0,"pitch":0,"roll":-0.25,
//    "switch_c":"up","key_ms":1767322080123.5}
//                                         the pilot's hands; every stick is required, switches
//                                         (switch_a .. switch_h) are optional and keep their
//                                         position when left out; seq counts up; key_ms (wall
//                                         clock, ms since 1970) is when the key or pad moved,
//                                         for the latency figure only
//   {"type":"stop"}                       the pilot ends the run
//
// Stick values are in transmitter terms (throttle 0 .. 1, the others -1 .. 1) and are held to a
// thousandth, so that a recorded flight's values read back from its scenario file exactly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sim/run/scenario_rules.h"

namespace sim::run::live {

// The longest message a page may send; a message above it is refused unread.
inline constexpr std::size_t kMaxMessageBytes = 1024;

enum class MessageKind : std::uint8_t { kHello, kTakeControl, kSticks, kStop };

struct PageMessage {
  MessageKind kind = MessageKind::kHello;
  // kSticks only:
  std::uint64_t seq = 0;
  Sticks sticks;
  std::array<std::optional<SwitchPosition>, kSwitchCount> switches{};
  std::optional<double> key_ms;
};

struct Refusal {
  std::string reason;
};

std::variant<PageMessage, Refusal> parse_page_message(std::string_view text);

// A stick value held to a thousandth, with -0 as 0 (the log prints the sign).
double quantise_stick(double v);

}  // namespace sim::run::live
