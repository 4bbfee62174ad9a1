// A receiver frame built the way the receiver packs it: a start byte, sixteen 11-bit channels laid
// end to end least significant bit first from byte 1 on, a flags byte and an end byte. Written bit
// by bit, independently of the firmware's per-byte decoding.
#pragma once

#include <array>
#include <cstdint>

namespace testsupport {

using ReceiverFrame = std::array<std::uint8_t, 25>;

// `channels[k]` is channel k + 1; only its low 11 bits are sent.
inline ReceiverFrame pack_receiver_frame(const std::array<std::uint16_t, 16> &channels,
                                         std::uint8_t start = 0x0F, std::uint8_t flags = 0x00,
                                         std::uint8_t end = 0x00) {
  ReceiverFrame f{};
  f[0] = start;
  for (unsigned k = 0; k < 16; ++k) {
    for (unsigned b = 0; b < 11; ++b) {
      if ((channels[k] >> b) & 1u) {
        const unsigned n = 11 * k + b;
        f[1 + n / 8] = static_cast<std::uint8_t>(f[1 + n / 8] | (1u << (n % 8)));
      }
    }
  }
  f[23] = flags;
  f[24] = end;
  return f;
}

}  // namespace testsupport
