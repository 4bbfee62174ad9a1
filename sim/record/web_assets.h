// The browser side of the report and the live page, built into the program so that a report is
// written the same wherever the program runs and nothing is fetched: the chart library (uPlot,
// third_party/uplot), the 3D library (three.js and its orbit controls, from Debian's libjs-three)
// and our own page code (sim/run/web: charts.js for the linked time charts, event markers and
// lanes; view3d.js for the path with the vehicle's attitude; report.js and report.css for the
// report page).
#pragma once

#include <string_view>

namespace sim::record {

struct WebAssets {
  std::string_view uplot_js, uplot_css, three_js, orbit_controls_js;
  std::string_view charts_js, view3d_js, report_js, report_css;
};

const WebAssets &web_assets();

}  // namespace sim::record
