// The run hash: FNV-1a, 64 bits, over the flight log's text, header included. Two runs of one
// scenario and seed on one build give the same hash; any difference in a logged figure changes it.
#pragma once

#include <cstdint>
#include <string>

namespace sim::record {

// FNV-1a, 64 bits: the run hash is this over the log's text, header included.
class RunHash {
 public:
  void add(const std::string &text);
  std::uint64_t value() const { return h_; }
  std::string hex() const;

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace sim::record
