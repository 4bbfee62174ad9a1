/*
 * Turns the text of a page's message into a PageMessage or a Refusal with the reason.
 * parse_page_message checks size, JSON form and type in that order, and hands a sticks message to
 * read_sticks_message, which goes through keys, sequence number, sticks, switches and key time.
 * The first failed check ends the parsing, so a refusal names one problem even when there are
 * several.
 */
#include "sim/run/live/protocol.h"

#include <fmt/core.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

namespace sim::run::live {

namespace {

using nlohmann::json;

// The position here is the index into PageMessage::switches, so index 2 is switch C.
const char *const kSwitchKeys[kSwitchCount] = {"switch_a", "switch_b", "switch_c", "switch_d",
                                               "switch_e", "switch_f", "switch_g", "switch_h"};

std::optional<std::string> unknown_key(const json &o, const std::set<std::string> &allowed) {
  for (const auto &[k, v] : o.items())
    if (!allowed.count(k)) return k;
  return std::nullopt;
}

// A stick's value from the message, or the reason it cannot be one.
std::variant<double, Refusal> stick(const json &o, const char *key, double lo, double hi) {
  const auto it = o.find(key);
  if (it == o.end()) return Refusal{fmt::format("'{}' is missing", key)};
  if (!it->is_number()) return Refusal{fmt::format("'{}' must be a number", key)};
  const double v = it->get<double>();
  // The range is tested before rounding, so 1.0004 is refused although it would round to 1.
  if (!std::isfinite(v) || v < lo || v > hi)
    return Refusal{fmt::format("'{}' = {} is out of range {} .. {}", key, v, lo, hi)};
  return quantise_stick(v);
}

// The four sticks, each in its range.
std::optional<Refusal> read_sticks(const json &o, Sticks &sticks) {
  struct Field {
    const char *key;
    double lo, hi;
    // A pointer to member lets one loop check and fill the four sticks.
    double Sticks::*field;
  };
  for (const Field &f :
       {Field{"throttle", 0, 1, &Sticks::throttle}, Field{"yaw", -1, 1, &Sticks::yaw},
        Field{"pitch", -1, 1, &Sticks::pitch}, Field{"roll", -1, 1, &Sticks::roll}}) {
    auto v = stick(o, f.key, f.lo, f.hi);
    if (auto *r = std::get_if<Refusal>(&v)) return *r;
    sticks.*f.field = std::get<double>(v);
  }
  return std::nullopt;
}

// The switches a message names (the others keep their positions).
std::optional<Refusal> read_switches(const json &o, PageMessage &m) {
  for (int i = 0; i < kSwitchCount; ++i) {
    const auto it = o.find(kSwitchKeys[i]);
    // A switch left out stays empty in the message, which differs from naming it "up".
    if (it == o.end()) continue;
    // A value that is not a string becomes an empty one and so ends in the refusal below.
    const std::string v = it->is_string() ? it->get<std::string>() : std::string();
    if (v == "up")
      m.switches[i] = SwitchPosition::kUp;
    else if (v == "mid")
      m.switches[i] = SwitchPosition::kMid;
    else if (v == "down")
      m.switches[i] = SwitchPosition::kDown;
    else
      return Refusal{fmt::format("'{}' must be \"up\", \"mid\" or \"down\"", kSwitchKeys[i])};
  }
  return std::nullopt;
}

// A sticks message past its type: its keys, sequence number, sticks, switches and key time.
std::optional<Refusal> read_sticks_message(const json &o, PageMessage &m) {
  std::set<std::string> allowed = {"type", "seq", "throttle", "yaw", "pitch", "roll", "key_ms"};
  for (const char *k : kSwitchKeys)
    allowed.insert(k);
  if (auto k = unknown_key(o, allowed))
    return Refusal{fmt::format("unknown key '{}' in a sticks message", *k)};
  m.kind = MessageKind::kSticks;

  const auto seq = o.find("seq");
  if (seq == o.end()) return Refusal{"'seq' is missing"};
  // Negative numbers fail here, and so do fractions, including 12.0.
  if (!seq->is_number_unsigned()) return Refusal{"'seq' must be a whole number from 0 on"};
  m.seq = seq->get<std::uint64_t>();
  if (auto r = read_sticks(o, m.sticks)) return r;
  if (auto r = read_switches(o, m)) return r;
  if (const auto it = o.find("key_ms"); it != o.end()) {
    // The type is tested first because reading a non-number as a double would throw.
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0)
      return Refusal{"'key_ms' must be a time in ms from 0 on"};
    m.key_ms = it->get<double>();
  }
  return std::nullopt;
}

}  // namespace

// Rounds to the nearest thousandth: 0.12345 gives 0.123. A value such as -0.0004 rounds to -0, and
// adding 0.0 turns that into plain 0.
double quantise_stick(double v) {
  return std::round(v * 1000.0) / 1000.0 + 0.0;
}

std::variant<PageMessage, Refusal> parse_page_message(std::string_view text) {
  // Checked before parsing, so an oversized message costs no parsing work.
  if (text.size() > kMaxMessageBytes)
    return Refusal{
        fmt::format("message of {} bytes is above the {} allowed", text.size(), kMaxMessageBytes)};
  // With exceptions off, malformed text comes back as a discarded value, which the next check
  // turns into a refusal.
  const json o = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (o.is_discarded()) return Refusal{"not JSON"};
  if (!o.is_object()) return Refusal{"not a JSON object"};
  const auto type = o.find("type");
  if (type == o.end() || !type->is_string()) return Refusal{"'type' is missing or not a string"};
  const std::string t = type->get<std::string>();

  PageMessage m;
  if (t == "hello" || t == "take_control" || t == "stop") {
    if (auto k = unknown_key(o, {"type"}))
      return Refusal{fmt::format("unknown key '{}' in a {} message", *k, t)};
    m.kind = t == "hello"          ? MessageKind::kHello
             : t == "take_control" ? MessageKind::kTakeControl
                                   : MessageKind::kStop;
    return m;
  }
  if (t != "sticks") return Refusal{fmt::format("unknown message type '{}'", t)};

  // Fields already filled when a check fails are dropped with m, since the refusal is returned in
  // its place.
  if (auto r = read_sticks_message(o, m)) return *r;
  return m;
}

}  // namespace sim::run::live
