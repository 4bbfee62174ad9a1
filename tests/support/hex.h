// Bytes as lower-case hex digits, two per byte with nothing between: how tests print and compare
// the raw bytes of records put on queues and frames on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace simtest {

inline std::string hex(const void *p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  const auto *b = static_cast<const std::uint8_t *>(p);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[b[i] >> 4]);
    s.push_back(digits[b[i] & 15]);
  }
  return s;
}

}  // namespace simtest
