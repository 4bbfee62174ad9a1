// bench_live [pace] [virtual seconds]: a live run paced to the wall clock with its page open in
// headless Chromium, the throttle key tapped twice a second while the vehicle is disarmed (so each
// tap moves the motors, through the receiver's frames and the firmware's pass-through). Prints the
// live run's own lines (virtual against wall time, the runner's CPU, input to motor from the key
// event's time in the page) and the page's frame rate.
#include <cstdio>
#include <memory>
#include <thread>

#include "tests/scenario/live_support.h"

int main(int argc, char **argv) {
  const std::string pace = argc > 1 ? argv[1] : "1";
  const std::string duration = argc > 2 ? argv[2] : "10";
  const std::string chrome = simtest::chromium();
  if (chrome.empty()) {
    std::fprintf(stderr, "bench_live: no headless Chromium (scripts/deps.sh --test)\n");
    return 1;
  }
  const auto d = simtest::scratch_dir("bench_live");
  // A log row every millisecond: the motors are looked at every virtual millisecond.
  const auto scenario = d / "bench.toml";
  {
    std::ofstream f(scenario);
    f << "[run]\nduration_s = " << duration
      << "\n[output]\nlog = ''\nreport = ''\nlog_period_ms = 1\n";
  }
  simtest::LiveProcess run(scenario.string() + " --port 0 --pace " + pace + " --record ''");
  const int port = run.port();
  if (port <= 0) {
    std::fprintf(stderr, "%s", run.out().c_str());
    return 1;
  }
  auto browser = std::make_unique<simtest::Browser>(chrome, d / "profile");
  simtest::Browser &b = *browser;
  b.navigate("http://127.0.0.1:" + std::to_string(port) + "/");
  double fps_sum = 0;
  int fps_n = 0, taps = 0;
  bool up = true;
  for (;;) {
    const simtest::json s = b.eval("window.orvaneLive ? window.orvaneLive.status() : null");
    if (!s.is_object()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (s["ended"].is_object()) break;
    if (s["t"].get<double>() > 1.0 && s["fps"].get<double>() > 0) {
      fps_sum += s["fps"].get<double>();
      ++fps_n;
    }
    // Up and down again, a tap each half second.
    const char *code = up ? "KeyW" : "KeyS";
    b.key(true, code, up ? "w" : "s", up ? 87 : 83);
    b.key(false, code, up ? "w" : "s", up ? 87 : 83);
    up = !up;
    ++taps;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  browser.reset();  // gone before its profile is removed
  run.finish();
  std::printf("%s", run.out().c_str());
  std::printf("page: %.1f frames per second on average over the flight (%d samples), %d taps\n",
              fps_n ? fps_sum / fps_n : 0.0, fps_n, taps);
  std::filesystem::remove_all(d);
  return 0;
}
