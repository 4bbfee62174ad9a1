/*
 * Maps fault switches to their text names and back through one table indexed by the enum value,
 * which also gives describe() its order.
 */
#include "sim/devices/kit/faults.h"

#include <array>

namespace sim::kit {

namespace {
// A new Fault needs its name at the same position. Too few names still compile, but leave null
// pointers that the string code below cannot take.
constexpr std::array<const char *, static_cast<std::size_t>(Fault::kCount_)> kNames = {
    "absent",     "silent",         "wrong_identity", "no_acknowledge", "data_ready_stuck",
    "frame_loss", "offline_values", "never_ready",    "bus_stuck_low"};
}  // namespace

const char *fault_name(Fault f) {
  auto i = static_cast<std::size_t>(f);
  // Covers kCount_ and values beyond it.
  return i < kNames.size() ? kNames[i] : "?";
}

std::optional<Fault> fault_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (name == kNames[i]) return static_cast<Fault>(i);
  return std::nullopt;
}

std::string fault_names() {
  std::string s;
  for (const char *n : kNames)
    s += std::string(s.empty() ? "" : ", ") + n;
  return s;
}

bool DeviceFaults::set(std::string_view name, bool on) {
  std::optional<Fault> f = fault_from_name(name);
  if (!f) return false;
  set(*f, on);
  return true;
}

std::string DeviceFaults::describe() const {
  std::string s;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (!has(static_cast<Fault>(i))) continue;
    if (!s.empty()) s += ',';
    s += kNames[i];
  }
  return s;
}

}  // namespace sim::kit
