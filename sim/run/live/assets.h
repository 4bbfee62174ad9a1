// The files the live page is made of: its own (built into the program, so a run serves exactly
// these whatever directory it starts in) and the Debian-packaged browser libraries it uses,
// read from their installed place.
#pragma once

#include <vector>

#include "sim/run/live/server.h"

namespace sim::run::live {

// Debian's libjs-three.
inline constexpr const char *kThreeJs = "/usr/share/javascript/three/three.min.js";

// Every asset; a library that is not installed is left out (the page says what it misses).
std::vector<Asset> page_assets();

}  // namespace sim::run::live
