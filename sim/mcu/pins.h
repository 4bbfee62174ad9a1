// Pin names of the simulated STM32F407 (ports A..I, pins 0..15) and the small types shared by the
// peripheral models and the device-side ports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

struct Pin {
  std::uint8_t port = 0;   // 0 = A ... 8 = I
  std::uint8_t index = 0;  // 0..15
  constexpr std::uint16_t mask() const { return static_cast<std::uint16_t>(1u << index); }
  constexpr unsigned id() const { return port * 16u + index; }
  friend constexpr bool operator==(Pin a, Pin b) = default;
};

inline constexpr int kPortCount = 9;

// "PA4", "pc11" -> Pin; throws std::invalid_argument for anything else.
Pin pin_from_name(std::string_view name);
std::string pin_name(Pin p);

constexpr Pin PA(int i) {
  return {0, static_cast<std::uint8_t>(i)};
}
constexpr Pin PB(int i) {
  return {1, static_cast<std::uint8_t>(i)};
}
constexpr Pin PC(int i) {
  return {2, static_cast<std::uint8_t>(i)};
}
constexpr Pin PD(int i) {
  return {3, static_cast<std::uint8_t>(i)};
}
constexpr Pin PE(int i) {
  return {4, static_cast<std::uint8_t>(i)};
}
constexpr Pin PF(int i) {
  return {5, static_cast<std::uint8_t>(i)};
}
constexpr Pin PG(int i) {
  return {6, static_cast<std::uint8_t>(i)};
}
constexpr Pin PH(int i) {
  return {7, static_cast<std::uint8_t>(i)};
}
constexpr Pin PI(int i) {
  return {8, static_cast<std::uint8_t>(i)};
}

// What one source does to a line: nothing, pull it low, or push it high.
enum class Drive : std::uint8_t { kNone, kLow, kHigh };

enum class Pull : std::uint8_t { kNone, kUp, kDown };

}  // namespace sim
