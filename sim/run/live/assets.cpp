#include "sim/run/live/assets.h"

#include <fstream>
#include <sstream>

namespace sim::run::live {

namespace {

struct Embedded {
  const char *path, *type, *body;
};

// Generated from page/ at build time.
const Embedded kPage[] = {
#include "live_page_files.inc"
};

}  // namespace

std::vector<Asset> page_assets() {
  std::vector<Asset> out;
  for (const Embedded &e : kPage)
    out.push_back({e.path, e.type, e.body});
  std::ifstream in(kThreeJs, std::ios::binary);
  if (in) {
    std::ostringstream s;
    s << in.rdbuf();
    out.push_back({"/lib/three.min.js", "text/javascript; charset=utf-8", s.str()});
  }
  return out;
}

}  // namespace sim::run::live
