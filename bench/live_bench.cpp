// bench_live [pace] [virtual seconds]: a live run paced to the wall clock with its page open in
// headless Chromium, the throttle key tapped twice a second while the vehicle is disarmed (so each
// tap moves the motors, through the receiver's frames and the firmware's pass-through). From 20
// virtual seconds up, the second half is flown: the arming gesture, a climb, then the height held.
// Prints the live run's own lines (virtual against wall time, the runner's CPU, input to motor
// from the key event's time in the page) and the page's frame rate (animation frames counted in
// the page over wall time) on the ground and in the air.
#include <cstdio>
#include <memory>
#include <optional>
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
  const double fly_from = std::stod(duration) >= 20 ? std::stod(duration) / 2 : 1e9;
  // Animation frames and wall seconds, on the ground and in the air.
  struct Frames {
    double frames = 0, wall_s = 0;
  } ground, air;
  std::optional<std::pair<double, std::chrono::steady_clock::time_point>> last;
  int taps = 0;
  bool up = true;
  enum { kTapping, kArming, kSpinUp, kClimbing, kHolding } phase = kTapping;
  double armed_at = 0;
  for (;;) {
    const simtest::json s = b.eval("window.orvaneLive ? window.orvaneLive.status() : null");
    const auto now = std::chrono::steady_clock::now();
    if (!s.is_object()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (s["ended"].is_object()) break;
    const double t = s["t"].get<double>(), frames = s["frames"].get<double>();
    const bool flying = s["armed"].get<bool>() && s["z"].get<double>() > 0.2;
    if (last && t > 1.0) {
      Frames &f = flying ? air : ground;
      f.frames += frames - last->first;
      f.wall_s += std::chrono::duration<double>(now - last->second).count();
    }
    last.emplace(frames, now);
    if (phase == kTapping && t >= fly_from) {
      b.key(true, "KeyX", "x", 88);
      b.key(false, "KeyX", "x", 88);
      b.key(true, "KeyG", "g", 71);
      phase = kArming;
    } else if (phase == kArming && s["armed"].get<bool>()) {
      b.key(false, "KeyG", "g", 71);
      armed_at = t;
      phase = kSpinUp;
    } else if (phase == kSpinUp && t > armed_at + 3.2) {
      b.key(true, "KeyW", "w", 87);
      phase = kClimbing;
    } else if (phase == kClimbing && s["z"].get<double>() > 2.0) {
      b.key(false, "KeyW", "w", 87);
      b.key(true, "KeyX", "x", 88);
      b.key(false, "KeyX", "x", 88);
      phase = kHolding;
    } else if (phase == kTapping) {
      // Up and down again, a tap each half second.
      const char *code = up ? "KeyW" : "KeyS";
      b.key(true, code, up ? "w" : "s", up ? 87 : 83);
      b.key(false, code, up ? "w" : "s", up ? 87 : 83);
      up = !up;
      ++taps;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  browser.reset();  // gone before its profile is removed
  run.finish();
  std::printf("%s", run.out().c_str());
  const auto rate = [](const Frames &f) { return f.wall_s > 0 ? f.frames / f.wall_s : 0.0; };
  std::printf(
      "page: %.1f frames per second on the ground (%.1f wall s), %.1f in the air (%.1f "
      "wall s); %d taps\n",
      rate(ground), ground.wall_s, rate(air), air.wall_s, taps);
  std::filesystem::remove_all(d);
  return 0;
}
