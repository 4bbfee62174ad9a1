// The HTML report as a reader opens it: headless Chromium loads the one file offline, every
// chart draws with the run's rows and no script reports an error.
#include <gtest/gtest.h>

#include <regex>

#include "tests/scenario/run_support.h"

namespace {

namespace fs = std::filesystem;

std::string browser() {
  for (const char *b : {"/usr/bin/chromium-headless-shell", "/usr/bin/chromium"})
    if (fs::exists(b)) return b;
  return {};
}

TEST(Report, OpensOfflineInHeadlessChromiumWithEveryChartDrawnFromData) {
  const std::string chrome = browser();
  if (chrome.empty())
    GTEST_SKIP() << "no headless Chromium (chromium-headless-shell or chromium) installed; "
                    "scripts/deps.sh installs it";
  const fs::path d = simtest::scratch_dir("report");
  const fs::path html = d / "flight.html";
  const auto run = simtest::orvane_sim("--duration 4 --log '' --report " + html.string());
  ASSERT_EQ(run.status, 0) << run.out;

  // No network: everything the page needs is in the file.
  const auto dom = simtest::run_command(
      chrome +
      " --headless --no-sandbox --disable-gpu --disable-extensions "
      "--proxy-server=127.0.0.1:9 --user-data-dir=" +
      (d / "profile").string() + " --virtual-time-budget=10000 --dump-dom file://" + html.string());
  ASSERT_EQ(dom.status, 0) << dom.out;
  EXPECT_EQ(dom.out.find("data-errors"), std::string::npos) << dom.out.substr(0, 4000);
  EXPECT_NE(dom.out.find("data-charts=\"6\""), std::string::npos);
  // Each chart: 401 rows (0 to 4 s every 10 ms) and its series.
  const std::regex chart(R"re(id="(\w+)" data-rows="(\d+)" data-series="(\d+)")re");
  int charts = 0;
  for (auto it = std::sregex_iterator(dom.out.begin(), dom.out.end(), chart);
       it != std::sregex_iterator(); ++it) {
    ++charts;
    EXPECT_EQ((*it)[2], "401") << (*it)[1];
    EXPECT_GE(std::stoi((*it)[3]), 3) << (*it)[1];
  }
  EXPECT_EQ(charts, 6) << dom.out.substr(0, 4000);
  // And the canvases are really there: dygraphs draws each chart on canvases of its own.
  const std::regex canvas("<canvas");
  EXPECT_GE(std::distance(std::sregex_iterator(dom.out.begin(), dom.out.end(), canvas),
                          std::sregex_iterator()),
            12);
  fs::remove_all(d);
}

}  // namespace
