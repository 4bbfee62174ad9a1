/*
 * Folds text in byte by byte, so a string hashes the same whole or in pieces.
 */
#include "sim/record/run_hash.h"

#include <fmt/format.h>

namespace sim::record {

void RunHash::add(const std::string &text) {
  for (unsigned char c : text) {
    h_ ^= c;
    h_ *= 0x100000001b3ull;
  }
}

std::string RunHash::hex() const {
  return fmt::format("{:016x}", h_);
}

}  // namespace sim::record
