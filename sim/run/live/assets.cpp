/*
 * Builds the list of everything the live page can load, each entry a path, a content type and a
 * body. The compiled-in rows of kPage come first, in include order, then the shared scripts and
 * styles from web_assets(). Each call builds the list afresh.
 */
#include "sim/run/live/assets.h"

#include "sim/run/terms.h"

namespace sim::run::live {

namespace {

struct Embedded {
  const char *path, *type, *body;
};

// Generated from page/ at build time.
const Embedded kPage[] = {
#include "live_page_files.inc"
};

constexpr const char *kJs = "text/javascript; charset=utf-8";

}  // namespace

std::vector<Asset> page_assets() {
  std::vector<Asset> out;
  for (const Embedded &e : kPage)
    out.push_back({e.path, e.type, e.body});
  const WebAssets &w = web_assets();
  out.push_back({"/charts.js", kJs, std::string(w.charts_js)});
  out.push_back({"/view3d.js", kJs, std::string(w.view3d_js)});
  out.push_back({"/lib/uPlot.iife.min.js", kJs, std::string(w.uplot_js)});
  out.push_back({"/lib/uPlot.min.css", "text/css; charset=utf-8", std::string(w.uplot_css)});
  out.push_back({"/lib/three.min.js", kJs, std::string(w.three_js)});
  out.push_back({"/lib/OrbitControls.js", kJs, std::string(w.orbit_controls_js)});
  return out;
}

}  // namespace sim::run::live
