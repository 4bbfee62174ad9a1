// The files the live page is made of, all built into the program so that a run serves exactly
// these whatever directory it starts in: its own (page/) and those it shares with the report
// (the chart and 3D modules and the libraries under them, sim/record/web_assets.h).
#pragma once

#include <vector>

#include "sim/run/live/server.h"

namespace sim::run::live {

std::vector<Asset> page_assets();

}  // namespace sim::run::live
