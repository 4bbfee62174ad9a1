/*
 * Embeds the browser files in the program and hands them out as string views. For each file the
 * macro emits a start symbol, the file's bytes and an end symbol, and declares both symbols to
 * C++. web_assets() pairs them up into one shared table.
 */
#include "sim/record/web_assets.h"

// Each file is taken into the program's read-only data by the assembler as it stands on disk
// (the build names the directories and lists the files as this source's dependencies).
#define ORVANE_ASSET(sym, path)                                                    \
  asm(".section .rodata\n.balign 16\n.global " #sym "\n" #sym ":\n.incbin \"" path \
      "\"\n.global " #sym "_end\n" #sym "_end:\n.byte 0\n.previous\n");            \
  extern "C" const char sym[];                                                     \
  extern "C" const char sym##_end[];

// The path is pasted into the assembler text, so the directory names must expand to string
// literals.
ORVANE_ASSET(orvane_asset_uplot_js, ORVANE_UPLOT_DIR "/uPlot.iife.min.js")
ORVANE_ASSET(orvane_asset_uplot_css, ORVANE_UPLOT_DIR "/uPlot.min.css")
ORVANE_ASSET(orvane_asset_three_js, ORVANE_THREE_DIR "/three.min.js")
ORVANE_ASSET(orvane_asset_orbit_js, ORVANE_THREE_DIR "/examples/js/controls/OrbitControls.js")
ORVANE_ASSET(orvane_asset_charts_js, ORVANE_WEB_DIR "/charts.js")
ORVANE_ASSET(orvane_asset_view3d_js, ORVANE_WEB_DIR "/view3d.js")
ORVANE_ASSET(orvane_asset_report_js, ORVANE_WEB_DIR "/report.js")
ORVANE_ASSET(orvane_asset_report_css, ORVANE_WEB_DIR "/report.css")

namespace sim::record {

namespace {
// The end symbol sits before the added zero byte, so the size is exactly the file's length.
std::string_view view(const char *begin, const char *end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace

const WebAssets &web_assets() {
  // Filled by position, so the order must match the fields of WebAssets; the compiler would not
  // notice two swapped views.
  static const WebAssets a{
      view(orvane_asset_uplot_js, orvane_asset_uplot_js_end),
      view(orvane_asset_uplot_css, orvane_asset_uplot_css_end),
      view(orvane_asset_three_js, orvane_asset_three_js_end),
      view(orvane_asset_orbit_js, orvane_asset_orbit_js_end),
      view(orvane_asset_charts_js, orvane_asset_charts_js_end),
      view(orvane_asset_view3d_js, orvane_asset_view3d_js_end),
      view(orvane_asset_report_js, orvane_asset_report_js_end),
      view(orvane_asset_report_css, orvane_asset_report_css_end),
  };
  return a;
}

}  // namespace sim::record
