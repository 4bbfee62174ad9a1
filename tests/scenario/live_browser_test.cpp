// A live flight flown from the page in headless Chromium with real key events: the page
// connects and takes the sticks, the throttle key moves the motors while disarmed, holding the
// arming key arms the firmware, the throttle key makes the vehicle climb, the shared charts grow
// with the stream and follow it, the 3D view is made and its path grows, the stop button ends
// the run, and the recorded flight replays to the same run hash and
// the same log.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/scenario/live_support.h"

namespace {

namespace fs = std::filesystem;
using simtest::json;

TEST(LivePage, FliesFromTheKeyboardAndReplaysToTheSameHash) {
  const std::string chrome = simtest::chromium();
  if (chrome.empty())
    GTEST_SKIP() << "no headless Chromium (chromium-headless-shell or chromium) installed; "
                    "scripts/deps.sh --test installs it";
  simtest::LiveRun run("live_page", "--pace 2 --duration 60");
  const int port = run.port();
  ASSERT_GT(port, 0) << run.out();

  auto browser = std::make_unique<simtest::Browser>(chrome, run.dir / "profile");
  simtest::Browser &b = *browser;
  ASSERT_TRUE(b.ready());
  b.navigate("http://127.0.0.1:" + std::to_string(port) + "/");
  auto status = [&] { return b.eval("window.orvaneLive ? window.orvaneLive.status() : null"); };
  auto key = [&](bool down, const char *code, const char *k, int vk) { b.key(down, code, k, vk); };

  ASSERT_TRUE(simtest::eventually(
      [&] {
        const json s = status();
        return s.is_object() && s["connected"] == true && s["role"] == "pilot";
      },
      20))
      << status().dump();
  // The flight controller runs from 3 s.
  ASSERT_TRUE(simtest::eventually([&] { return status()["t"].get<double>() > 3.5; }, 20));

  // Disarmed, the motors follow the throttle stick directly: one tap of W moves them.
  const json before = status()["motors"];
  key(true, "KeyW", "w", 87);
  key(false, "KeyW", "w", 87);
  EXPECT_TRUE(simtest::eventually([&] { return status()["motors"] != before; }, 10))
      << status().dump();
  EXPECT_FALSE(status()["armed"].get<bool>());

  // The arming gesture, held until the firmware arms.
  key(true, "KeyG", "g", 71);
  ASSERT_TRUE(simtest::eventually([&] { return status()["armed"].get<bool>(); }, 20))
      << status().dump();
  key(false, "KeyG", "g", 71);
  const double armed_at = status()["t"].get<double>();
  // The spin-up: two to three seconds before the loops run.
  ASSERT_TRUE(
      simtest::eventually([&] { return status()["t"].get<double>() > armed_at + 3.2; }, 20));

  const json on_ground = status();
  key(true, "KeyW", "w", 87);
  EXPECT_TRUE(simtest::eventually([&] { return status()["z"].get<double>() > 0.3; }, 20))
      << status().dump();
  key(false, "KeyW", "w", 87);
  key(true, "KeyX", "x", 88);
  key(false, "KeyX", "x", 88);

  // The charts hold every row streamed so far and show up to the newest; the group redrew as
  // they came; the path in 3D grew with the climb (a point every 2 cm).
  const int rows_on_ground = on_ground["charts"]["height"]["rows"].get<int>();
  ASSERT_TRUE(simtest::eventually(
      [&] { return status()["charts"]["height"]["rows"].get<int>() > rows_on_ground + 100; }, 10))
      << status().dump();
  // The group redraws as rows arrive, frame by frame; a browser starved of CPU draws fewer frames
  // a second, so the count is awaited rather than read after a fixed time.
  const int draws_on_ground = on_ground["draws"].get<int>();
  EXPECT_TRUE(
      simtest::eventually([&] { return status()["draws"].get<int>() > draws_on_ground + 30; }, 10))
      << on_ground.dump() << "\n"
      << status().dump();
  const json s = status();
  for (const char *chart : {"height", "attitude", "motors"}) {
    SCOPED_TRACE(chart);
    const json &c = s["charts"][chart];
    EXPECT_GT(c["rows"].get<int>(), on_ground["charts"][chart]["rows"].get<int>());
    EXPECT_GE(c["rows"].get<int>() + 20, s["rows"].get<int>()) << "rows not yet drawn";
    EXPECT_GE(c["series"].get<int>(), chart == std::string("height") ? 2 : 4);
    EXPECT_GE(c["xmax"].get<double>(), s["t"].get<double>() - 1.0) << "not following the flight";
  }
  EXPECT_EQ(s["view3d"], "ready") << "headless Chromium draws WebGL in software";
  EXPECT_GT(s["path_points"].get<int>(), on_ground["path_points"].get<int>() + 10)
      << "climbed from " << on_ground["z"] << " to " << s["z"] << " m";
  EXPECT_TRUE(s["refused"].empty()) << s.dump();
  std::printf("page: %.0f frames per second while flying\n", s["fps"].get<double>());

  b.eval("document.getElementById('stop').click()");
  ASSERT_TRUE(simtest::eventually([&] { return status()["ended"].is_object(); }, 20));
  browser.reset();  // gone before its profile is removed
  ASSERT_EQ(run.finish(), 0) << run.out();
  EXPECT_NE(run.out().find("stopped from page 1"), std::string::npos) << run.out();
  std::printf("%s", run.out().c_str());

  EXPECT_NE(simtest::printed(run.out(), "run hash: "), "");
  EXPECT_EQ(run.replay_differs(), "");
  fs::remove_all(run.dir);
}

}  // namespace
