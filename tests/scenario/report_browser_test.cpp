// The HTML report as a reader opens it: headless Chromium loads the one file offline (no network
// at all) and the page itself says what it drew: every chart with the run's rows, no script
// error, the event markers at the times the log and its metadata give, the 3D view made, and a
// zoom on one time chart followed by every other. A screenshot is left for people to look at.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "tests/scenario/run_support.h"

namespace {

namespace fs = std::filesystem;

std::string browser() {
  for (const char *b : {"/usr/bin/chromium-headless-shell", "/usr/bin/chromium"})
    if (fs::exists(b)) return b;
  return {};
}

// What one chart element of the page said about itself.
struct Chart {
  std::map<std::string, std::string> data;  // data-* attributes
};

std::map<std::string, Chart> charts(const std::string &dom) {
  std::map<std::string, Chart> out;
  const std::regex div(R"re(<div class="chart[^"]*" id="(\w+)"([^>]*)>)re");
  const std::regex attr(R"re(data-([\w-]+)="([^"]*)")re");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), div); it != std::sregex_iterator();
       ++it) {
    Chart c;
    const std::string attrs = (*it)[2];
    for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attr);
         a != std::sregex_iterator(); ++a)
      c.data[(*a)[1]] = (*a)[2];
    out[(*it)[1]] = c;
  }
  return out;
}

// The page marks its body when a script fails.
bool script_error(const std::string &dom) {
  return std::regex_search(dom, std::regex(R"re(<body[^>]*data-errors)re"));
}

std::string fmt_time(double t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", t);
  return b;
}

std::set<std::string> words(const std::string &s) {
  std::set<std::string> w;
  std::stringstream in(s);
  for (std::string x; in >> x;)
    w.insert(x);
  return w;
}

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    chrome_ = browser();
    if (chrome_.empty())
      GTEST_SKIP() << "no headless Chromium (chromium-headless-shell or chromium) installed; "
                      "scripts/deps.sh --test installs it";
    dir_ = simtest::scratch_dir("report");
    html_ = dir_ / "flight.html";
    // The default flight to just after take-off: arming, spin-up, take-off and three pilot
    // steps, and a few seconds in the air for the spectra.
    const auto run = simtest::orvane_sim("--duration 12 --log '" + (dir_ / "flight.csv").string() +
                                         "' --report '" + html_.string() + "'");
    ASSERT_EQ(run.status, 0) << run.out;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // The page after its scripts ran, with nothing reachable on the network.
  std::string dom(const std::string &fragment = "") {
    const auto r = simtest::run_command(
        chrome_ + " --headless --no-sandbox --disable-gpu --disable-extensions " +
        "--proxy-server=127.0.0.1:9 --user-data-dir=" + (dir_ / "profile").string() +
        " --virtual-time-budget=20000 --window-size=1200,900 --dump-dom 'file://" + html_.string() +
        fragment + "'");
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
    return r.out;
  }
  std::string chrome_;
  fs::path dir_, html_;
};

TEST_F(Report, EveryChartDrawsTheRunsDataWithTheEventsMarkedAndTheZoomLinked) {
  const auto meta = nlohmann::json::parse(simtest::read_text(dir_ / "flight.json"));
  const std::string page = dom();
  ASSERT_FALSE(script_error(page)) << page.substr(page.find("id=\"errors\""), 2000);
  const auto all = charts(page);
  ASSERT_FALSE(all.empty()) << page.substr(0, 4000);
  const std::regex drawn(R"re(<body[^>]*data-charts="(\d+)")re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, drawn));
  EXPECT_EQ(std::stoul(m[1]), all.size()) << "every chart element was drawn";

  // The markers are the metadata's events, and those sit where the log shows them happen.
  std::set<std::string> events;
  for (const auto &e : meta["events"])
    events.insert(fmt_time(e["t_s"].get<double>()));
  const std::string csv = simtest::read_text(dir_ / "flight.csv");
  // Armed: the first row whose arming flag is set.
  {
    std::stringstream in(csv);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    for (std::stringstream h(line); std::getline(h, line, ',');)
      names.push_back(line);
    const auto armed = std::find(names.begin(), names.end(), "armed") - names.begin();
    std::string first_armed;
    while (first_armed.empty() && std::getline(in, line)) {
      std::vector<std::string> f;
      for (std::stringstream r(line); std::getline(r, line, ',');)
        f.push_back(line);
      if (f[static_cast<std::size_t>(armed)] == "1") first_armed = f[0];
    }
    ASSERT_FALSE(first_armed.empty());
    EXPECT_TRUE(events.count(first_armed)) << "armed at " << first_armed << " in the log";
  }
  EXPECT_TRUE(events.count("9.000")) << "the climb stick's step";

  int time_charts = 0;
  for (const auto &[id, c] : all) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(c.data.count("rows") && c.data.count("series"));
    EXPECT_GT(std::stoi(c.data.at("rows")), 0);
    EXPECT_GE(std::stoi(c.data.at("series")), 1) << "a chart without any data";
    if (!c.data.count("xmin")) continue;  // the path and the spectra are not against time
    ++time_charts;
    EXPECT_EQ(c.data.at("rows"), "1201") << "0 to 12 s every 10 ms, none dropped";
    EXPECT_EQ(words(c.data.at("markers")), events);
  }
  EXPECT_GE(time_charts, 12);
  const std::regex view(R"re(id="view3d"[^>]*data-view3d="ready"[^>]*data-poses="(\d+)")re");
  ASSERT_TRUE(std::regex_search(page, m, view)) << "no 3D view";
  EXPECT_GT(std::stoi(m[1]), 0);

  // Zoomed to 9..11 s on the first chart: every time chart shows that span, with the markers
  // inside it only.
  const std::string zoomed = dom("#zoom=9,11");
  ASSERT_FALSE(script_error(zoomed));
  int followed = 0;
  for (const auto &[id, c] : charts(zoomed)) {
    if (!c.data.count("xmin")) continue;
    SCOPED_TRACE(id);
    EXPECT_EQ(c.data.at("xmin"), "9.000");
    EXPECT_EQ(c.data.at("xmax"), "11.000");
    std::set<std::string> inside;
    for (const std::string &e : events)
      if (std::stod(e) >= 9.0 && std::stod(e) <= 11.0) inside.insert(e);
    EXPECT_EQ(words(c.data.at("markers")), inside);
    ++followed;
  }
  EXPECT_EQ(followed, time_charts);

  const fs::path shot = fs::path(ORVANE_SCREENSHOT);
  fs::remove(shot);
  const auto r = simtest::run_command(
      chrome_ + " --headless --no-sandbox --disable-gpu --hide-scrollbars " +
      "--proxy-server=127.0.0.1:9 --user-data-dir=" + (dir_ / "profile").string() +
      " --virtual-time-budget=20000 --window-size=1200,9000 --screenshot=" + shot.string() +
      " 'file://" + html_.string() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(simtest::read_text(shot).substr(1, 3), "PNG") << "a screenshot in " << shot;
}

}  // namespace
