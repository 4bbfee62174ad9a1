// Call-backs for the board-layer dispatch tests: `count` counts its calls in `g_calls`, and
// `slot_recorders<N>()` gives N distinct call-backs, the one for slot i appending i to `g_hits`,
// so that a test can see which slot an event reached.
#pragma once

#include <array>
#include <utility>
#include <vector>

namespace testsupport {

inline int g_calls = 0;
inline void count() {
  ++g_calls;
}

inline std::vector<int> g_hits;
template <int N>
void hit() {
  g_hits.push_back(N);
}
template <int... N>
constexpr std::array<void (*)(void), sizeof...(N)> hitters(std::integer_sequence<int, N...>) {
  return {hit<N>...};
}
template <int Slots>
constexpr std::array<void (*)(void), Slots> slot_recorders() {
  return hitters(std::make_integer_sequence<int, Slots>{});
}

}  // namespace testsupport
