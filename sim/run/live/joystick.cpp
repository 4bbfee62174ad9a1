/*
 * Makes a joystick calibration and flies with it. calibrate_joystick() prompts for samples,
 * calibrate() works out axes and buttons from them, and calibration_toml() writes what
 * load_calibration() later reads back. In flight, JoystickPilot's thread polls the device,
 * hands_from() turns each raw reading into stick and switch positions, and changes go to
 * LiveInput::set_hands(). SDL is started, polled and shut down on that one thread.
 */
#include "sim/run/live/joystick.h"

#include <SDL2/SDL.h>
#include <fmt/core.h>
#include <sys/select.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "sim/run/live/protocol.h"

namespace sim::run::live {

// Scales each side of the centre by its own travel, so an off-centre rest still reaches both ends.
// With low -30000, centre 2000 and high 32000, raw 17000 gives 15000 / 30000 = 0.5 and raw -14000
// gives -16000 / 32000 = -0.5.
double centred_stick(const AxisCalibration &c, double raw) {
  const double d = raw - c.centre;
  const double up = c.high - c.centre, down = c.centre - c.low;
  // Towards the high end's side of the centre counts up, whichever way the axis runs.
  double v;
  // A side without travel would divide by zero, so such a stick reads as centred throughout.
  if (d == 0.0 || up == 0.0 || down == 0.0)
    v = 0.0;
  else if ((d > 0) == (up > 0))
    v = d / up;
  else
    v = d / down;
  return std::clamp(v, -1.0, 1.0);
}

double throttle_stick(const AxisCalibration &c, double raw) {
  if (c.high == c.low) return 0.0;
  // Needs no case for a reversed axis, as the signs cancel: low 32000, high -32000 and raw 0 give
  // -32000 / -64000 = 0.5. The centre plays no part.
  return std::clamp((raw - c.low) / (c.high - c.low), 0.0, 1.0);
}

namespace {

// An axis the reading does not have, including -1 for none, gives raw 0 instead of indexing past
// the vector.
double axis_of(const RawJoystick &r, int axis) {
  return axis >= 0 && static_cast<std::size_t>(axis) < r.axes.size()
             ? r.axes[static_cast<std::size_t>(axis)]
             : 0.0;
}

bool button_of(const RawJoystick &r, int b) {
  return b >= 0 && static_cast<std::size_t>(b) < r.buttons.size() &&
         r.buttons[static_cast<std::size_t>(b)];
}

SwitchPosition switch_from(const SwitchCalibration &c, const RawJoystick &raw,
                           SwitchPosition last) {
  if (c.axis >= 0) {
    const double v = axis_of(raw, c.axis);
    // The nearest calibrated position wins, and a tie goes to up, then mid. With up -32768, mid 0
    // and down 32767, a reading of 20000 is 12767 from down and 20000 from mid, so it is down.
    const double du = std::abs(v - c.up), dm = std::abs(v - c.mid), dd = std::abs(v - c.down);
    if (du <= dm && du <= dd) return SwitchPosition::kUp;
    return dm <= dd ? SwitchPosition::kMid : SwitchPosition::kDown;
  }
  if (button_of(raw, c.button_up)) return SwitchPosition::kUp;
  if (button_of(raw, c.button_mid)) return SwitchPosition::kMid;
  if (button_of(raw, c.button_down)) return SwitchPosition::kDown;
  // A three-position switch on two buttons shows the middle as neither.
  if (c.button_mid < 0 && c.button_up >= 0 && c.button_down >= 0) return SwitchPosition::kMid;
  // No assigned button is on and the middle cannot be inferred, as when a switch with a button for
  // each position is passing between two of them.
  return last;
}

// The axis that moved furthest from the centre, among those not yet taken.
int moved_axis(const RawJoystick &centre, const RawJoystick &held, const std::vector<int> &taken,
               const char *what) {
  int best = -1;
  double best_d = 0;
  for (std::size_t i = 0; i < held.axes.size() && i < centre.axes.size(); ++i) {
    if (std::find(taken.begin(), taken.end(), static_cast<int>(i)) != taken.end()) continue;
    const double d = std::abs(held.axes[i] - centre.axes[i]);
    if (d > best_d) {
      best_d = d;
      best = static_cast<int>(i);
    }
  }
  // A tenth of the travel is far more than any stick's jitter at rest.
  if (best < 0 || best_d < 0.1 * 65535.0 / 2.0)
    throw std::runtime_error(
        fmt::format("the {} moved no axis that the other sticks do not use", what));
  return best;
}

}  // namespace

// Sets only switch C, at index 2; the other switches keep PilotState's defaults, and run_device()
// does not send them on. last_c is what the switch falls back to when its buttons say nothing.
PilotState hands_from(const JoystickCalibration &c, const RawJoystick &raw, SwitchPosition last_c) {
  PilotState p;
  p.sticks.throttle = quantise_stick(throttle_stick(c.throttle, axis_of(raw, c.throttle.axis)));
  p.sticks.yaw = quantise_stick(centred_stick(c.yaw, axis_of(raw, c.yaw.axis)));
  p.sticks.pitch = quantise_stick(centred_stick(c.pitch, axis_of(raw, c.pitch.axis)));
  p.sticks.roll = quantise_stick(centred_stick(c.roll, axis_of(raw, c.roll.axis)));
  p.switches[2] = switch_from(c.switch_c, raw, last_c);
  return p;
}

// Finds each control by comparing a held sample with the centred one. The sticks are settled first
// and their axes go into taken, so that neither a later stick nor the switch can claim them.
// Throws when a stick moved no free axis or the switch shows nothing usable.
JoystickCalibration calibrate(const CalibrationSamples &s) {
  JoystickCalibration c;
  c.name = s.name;
  std::vector<int> taken;
  auto stick = [&](AxisCalibration &a, const RawJoystick &held, const char *what, bool throttle) {
    a.axis = moved_axis(s.centre, held, taken, what);
    taken.push_back(a.axis);
    const auto i = static_cast<std::size_t>(a.axis);
    const double at_high = held.axes[i];
    // An axis without a swept range gets the full signed 16-bit travel.
    const double lo = i < s.axis_min.size() ? s.axis_min[i] : -32768;
    const double hi = i < s.axis_max.size() ? s.axis_max[i] : 32767;
    // The end it was held at is the high end; the sweep gives the other.
    const bool runs_up = at_high > s.centre.axes[i];
    // The sweep's extremes are used, not the held value. Held at -31000 from a centre of 0, with a
    // sweep of -32000 to 32000, the axis runs down: high is -32000 and low 32000.
    a.high = runs_up ? hi : lo;
    a.low = runs_up ? lo : hi;
    // A throttle rests at its bottom: its "centre" is the low end, read while centred.
    a.centre = throttle ? a.low : s.centre.axes[i];
  };
  stick(c.throttle, s.throttle_high, "throttle stick", true);
  stick(c.yaw, s.yaw_high, "yaw stick", false);
  stick(c.pitch, s.pitch_high, "pitch stick", false);
  stick(c.roll, s.roll_high, "roll stick", false);

  // Switch C: the axis that reads three positions apart, else buttons that come on.
  SwitchCalibration &sw = c.switch_c;
  double spread = 0;
  for (std::size_t i = 0; i < s.switch_c[0].axes.size(); ++i) {
    if (std::find(taken.begin(), taken.end(), static_cast<int>(i)) != taken.end()) continue;
    const double u = s.switch_c[0].axes[i], m = axis_of(s.switch_c[1], static_cast<int>(i)),
                 d = axis_of(s.switch_c[2], static_cast<int>(i));
    // The smallest of the three gaps counts, so all three positions must differ. Readings of
    // -32768, 0 and 32767 score 32767, while -32768, 32767 and 32767 score 0.
    const double apart = std::min({std::abs(u - m), std::abs(m - d), std::abs(u - d)});
    if (apart > spread) {
      spread = apart;
      sw.axis = static_cast<int>(i);
      sw.up = u;
      sw.mid = m;
      sw.down = d;
    }
  }
  if (spread >= 0.1 * 65535.0 / 2.0) return c;
  // The loop may have stored an axis that only jittered; it has to go, since switch_from() and
  // calibration_toml() look at the axis before the buttons.
  sw = SwitchCalibration{};
  // Finds the first button that is on in this position and off in the other two, or -1. A button
  // that is on in both up and middle identifies neither.
  auto only_on = [&](int pos) {
    for (std::size_t b = 0; b < s.switch_c[static_cast<std::size_t>(pos)].buttons.size(); ++b) {
      bool alone = s.switch_c[static_cast<std::size_t>(pos)].buttons[b];
      for (int o = 0; o < 3 && alone; ++o)
        if (o != pos && button_of(s.switch_c[static_cast<std::size_t>(o)], static_cast<int>(b)))
          alone = false;
      if (alone) return static_cast<int>(b);
    }
    return -1;
  };
  sw.button_up = only_on(0);
  sw.button_mid = only_on(1);
  sw.button_down = only_on(2);
  // The middle may go without a button, but at least one end must have its own.
  if (sw.button_up < 0 && sw.button_down < 0)
    throw std::runtime_error("switch C changed no axis and no button");
  return c;
}

std::string calibration_toml(const JoystickCalibration &c) {
  toml::table root;
  root.insert("name", c.name);
  for (const auto &[key, a] :
       {std::pair<const char *, const AxisCalibration *>{"throttle", &c.throttle},
        {"yaw", &c.yaw},
        {"pitch", &c.pitch},
        {"roll", &c.roll}}) {
    toml::table t;
    t.insert("axis", a->axis);
    t.insert("low", a->low);
    t.insert("centre", a->centre);
    t.insert("high", a->high);
    root.insert(key, t);
  }
  toml::table sw;
  // Writes either the axis or the buttons, because parse_calibration() takes the presence of
  // "axis" as the choice between them.
  if (c.switch_c.axis >= 0) {
    sw.insert("axis", c.switch_c.axis);
    sw.insert("up", c.switch_c.up);
    sw.insert("mid", c.switch_c.mid);
    sw.insert("down", c.switch_c.down);
  } else {
    // Unassigned buttons are left out, and the reader's default of -1 restores them.
    if (c.switch_c.button_up >= 0) sw.insert("button_up", c.switch_c.button_up);
    if (c.switch_c.button_mid >= 0) sw.insert("button_mid", c.switch_c.button_mid);
    if (c.switch_c.button_down >= 0) sw.insert("button_down", c.switch_c.button_down);
  }
  root.insert("switch_c", sw);
  std::ostringstream out;
  out << "# Orvane joystick calibration (orvane-sim --calibrate-joystick)\n" << root << "\n";
  return out.str();
}

// Reports each problem as a std::runtime_error that names the source, with the line as well for a
// syntax error. The name may be missing; the four stick tables and switch_c may not.
JoystickCalibration parse_calibration(const std::string &text, const std::string &source) {
  toml::table root;
  try {
    root = toml::parse(text, source);
  } catch (const toml::parse_error &e) {
    throw std::runtime_error(
        fmt::format("{}:{}: {}", source, e.source().begin.line, e.description()));
  }
  JoystickCalibration c;
  c.name = root["name"].value_or(std::string());
  auto number = [&](const toml::table &t, const char *table, const char *key) {
    // Reading as double also accepts whole numbers, which is how calibration_toml() writes the
    // axis. TOML allows inf and nan, hence the finite test.
    const auto v = t[key].value<double>();
    if (!v || !std::isfinite(*v))
      throw std::runtime_error(fmt::format("{}: [{}] needs a number '{}'", source, table, key));
    return *v;
  };
  for (const auto &[key, a] : {std::pair<const char *, AxisCalibration *>{"throttle", &c.throttle},
                               {"yaw", &c.yaw},
                               {"pitch", &c.pitch},
                               {"roll", &c.roll}}) {
    const toml::table *t = root[key].as_table();
    if (!t) throw std::runtime_error(fmt::format("{}: no [{}] table", source, key));
    a->axis = static_cast<int>(number(*t, key, "axis"));
    a->low = number(*t, key, "low");
    a->centre = number(*t, key, "centre");
    a->high = number(*t, key, "high");
    // Equal ends would leave no travel to scale a reading by.
    if (a->axis < 0 || a->axis > 255 || a->low == a->high)
      throw std::runtime_error(fmt::format("{}: [{}] is not a usable axis", source, key));
  }
  const toml::table *sw = root["switch_c"].as_table();
  if (!sw) throw std::runtime_error(fmt::format("{}: no [switch_c] table", source));
  if (sw->contains("axis")) {
    c.switch_c.axis = static_cast<int>(number(*sw, "switch_c", "axis"));
    c.switch_c.up = number(*sw, "switch_c", "up");
    c.switch_c.mid = number(*sw, "switch_c", "mid");
    c.switch_c.down = number(*sw, "switch_c", "down");
  } else {
    c.switch_c.button_up = static_cast<int>((*sw)["button_up"].value_or(-1));
    c.switch_c.button_mid = static_cast<int>((*sw)["button_mid"].value_or(-1));
    c.switch_c.button_down = static_cast<int>((*sw)["button_down"].value_or(-1));
    if (c.switch_c.button_up < 0 && c.switch_c.button_down < 0)
      throw std::runtime_error(fmt::format("{}: [switch_c] names no axis and no button", source));
  }
  return c;
}

JoystickCalibration load_calibration(const std::string &path) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error(fmt::format(
        "{}: cannot open the joystick calibration (make one with --calibrate-joystick {})", path,
        path));
  std::stringstream s;
  s << in.rdbuf();
  return parse_calibration(s.str(), path);
}

// ---- SDL

namespace {

struct Sdl {
  Sdl() {
    // Has to be set before SDL_Init. SDL otherwise ignores joystick input while the program has no
    // focused window, and none is opened here.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_Init(SDL_INIT_JOYSTICK) != 0)
      throw std::runtime_error(fmt::format("SDL cannot read joysticks: {}", SDL_GetError()));
  }
  ~Sdl() { SDL_Quit(); }
};

std::string devices_list() {
  const int n = SDL_NumJoysticks();
  if (n <= 0) return "no joystick is connected";
  std::string s = "connected:";
  for (int i = 0; i < n; ++i)
    s += fmt::format(" {} \"{}\"", i, SDL_JoystickNameForIndex(i));
  return s;
}

SDL_Joystick *open_device(int device) {
  if (device < 0 || device >= SDL_NumJoysticks())
    throw std::runtime_error(fmt::format("joystick {} is not there ({})", device, devices_list()));
  SDL_Joystick *j = SDL_JoystickOpen(device);
  if (!j) throw std::runtime_error(fmt::format("joystick {}: {}", device, SDL_GetError()));
  return j;
}

RawJoystick read(SDL_Joystick *j) {
  // No SDL event loop runs here, so without this call the getters would go on returning old
  // values.
  SDL_JoystickUpdate();
  RawJoystick r;
  for (int i = 0; i < SDL_JoystickNumAxes(j); ++i)
    r.axes.push_back(SDL_JoystickGetAxis(j, i));
  for (int i = 0; i < SDL_JoystickNumButtons(j); ++i)
    r.buttons.push_back(SDL_JoystickGetButton(j, i) != 0);
  return r;
}

// Waits at most 10 ms for input, so callers can keep polling the joystick in between. The line is
// consumed, or the same Enter would also answer the next prompt.
bool enter_pressed() {
  fd_set in;
  FD_ZERO(&in);
  FD_SET(STDIN_FILENO, &in);
  timeval tv{0, 10'000};
  if (select(STDIN_FILENO + 1, &in, nullptr, nullptr, &tv) <= 0) return false;
  std::string line;
  std::getline(std::cin, line);
  return true;
}

}  // namespace

// Returns 0 when the file is written, 2 when it cannot be, and 1 for any exception, such as a
// missing device or a stick that did not move.
int calibrate_joystick(int device, const std::string &path) {
  try {
    Sdl sdl;
    SDL_Joystick *j = open_device(device);
    CalibrationSamples s;
    s.name = SDL_JoystickName(j) ? SDL_JoystickName(j) : "";
    fmt::print("Calibrating joystick {} \"{}\" ({} axes, {} buttons). Enter goes on.\n", device,
               s.name, SDL_JoystickNumAxes(j), SDL_JoystickNumButtons(j));
    auto wait_then_read = [&](const char *prompt) {
      fmt::print("{}\n", prompt);
      std::fflush(stdout);
      while (!enter_pressed())
        read(j);
      // The sample is the reading taken after Enter; those made while waiting are dropped.
      return read(j);
    };
    s.centre = wait_then_read("1. Centre the sticks, throttle at the bottom, switch C up.");
    fmt::print("2. Move both sticks around their full travel a few times, then press Enter.\n");
    std::fflush(stdout);
    // Both extremes start from the centred reading, so an axis nobody moves ends with no range
    // instead of a made-up one.
    s.axis_min = s.centre.axes;
    s.axis_max = s.centre.axes;
    while (!enter_pressed()) {
      const RawJoystick r = read(j);
      for (std::size_t i = 0; i < r.axes.size() && i < s.axis_min.size(); ++i) {
        s.axis_min[i] = std::min(s.axis_min[i], r.axes[i]);
        s.axis_max[i] = std::max(s.axis_max[i], r.axes[i]);
      }
    }
    s.throttle_high = wait_then_read("3. Hold the throttle at the top (others centred), Enter.");
    s.yaw_high = wait_then_read("4. Throttle down; hold yaw full right, Enter.");
    s.pitch_high = wait_then_read("5. Hold pitch full forward, Enter.");
    s.roll_high = wait_then_read("6. Hold roll full right, Enter.");
    // The indices 0, 1 and 2 stand for up, middle and down, as calibrate() expects.
    s.switch_c[0] = wait_then_read("7. Sticks centred; switch C up, Enter.");
    s.switch_c[1] = wait_then_read("8. Switch C in the middle, Enter.");
    s.switch_c[2] = wait_then_read("9. Switch C down, Enter.");
    SDL_JoystickClose(j);
    const JoystickCalibration c = calibrate(s);
    const std::string text = calibration_toml(c);
    std::ofstream out(path);
    out << text;
    // Closing flushes the buffer, so a failed write shows in the test that follows.
    out.close();
    if (!out) {
      fmt::print(stderr, "orvane-sim: cannot write {}\n", path);
      return 2;
    }
    fmt::print("{}\nwritten: {} (fly with --live --joystick {} --joystick-calibration {})\n", text,
               path, device, path);
    return 0;
  } catch (const std::exception &e) {
    fmt::print(stderr, "orvane-sim: joystick calibration: {}\n", e.what());
    return 1;
  }
}

JoystickPilot::JoystickPilot(int device, JoystickCalibration calibration, LiveInput &input)
    : device_(device), cal_(std::move(calibration)), input_(input) {}

JoystickPilot::~JoystickPilot() {
  // The thread uses this object and input_, so it must end first. It sees quit_ after its current
  // sleep, 200 ms at most.
  quit_ = true;
  if (thread_.joinable()) thread_.join();
}

// Returns once the device is open, or throws the thread's own exception, so a missing joystick is
// reported to the caller before the flight.
void JoystickPilot::start() {
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    std::optional<Sdl> sdl;
    SDL_Joystick *j = nullptr;
    try {
      sdl.emplace();
      j = open_device(device_);
      ready.set_value();
    } catch (...) {
      ready.set_exception(std::current_exception());
      return;
    }
    run_device(j);
  });
  try {
    started.get();
  } catch (...) {
    // The failed thread is joined first, because a later start() could not assign over a thread
    // that is still joinable.
    thread_.join();
    throw;
  }
}

// Takes over j and closes it on every way out. Sends hands only when they change or the device has
// come back, so a stick at rest adds no messages.
void JoystickPilot::run_device(SDL_Joystick *j) {
  std::uint64_t seq = 0;
  PilotState last;
  bool have = false, lost = false;
  while (!quit_) {
    if (!j || !SDL_JoystickGetAttached(j)) {
      // lost keeps pilot_lost() to one call per disconnection, however long the retries go on.
      if (j && !lost) {
        input_.pilot_lost();
        lost = true;
      }
      if (j) SDL_JoystickClose(j);
      j = nullptr;
      // Lets SDL notice a device plugged in again. It is reopened by index, so whichever joystick
      // then has that number is used.
      SDL_JoystickUpdate();
      if (device_ < SDL_NumJoysticks()) j = SDL_JoystickOpen(device_);
      if (!j) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      // Makes the next reading go out even if it equals the last one, since set_hands() is what
      // marks the pilot present again.
      have = false;
    }
    const PilotState p = hands_from(cal_, read(j), last.switches[2]);
    if (!have || p != last || lost) {
      // The two unset entries leave switches A and B where they are.
      input_.set_hands(p.sticks, {std::nullopt, std::nullopt, p.switches[2]}, ++seq, wall_ms_now());
      last = p;
      have = true;
      lost = false;
    }
    // Faster than the receiver's 7 ms frames, so the firmware never waits on the host's polling.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (j) SDL_JoystickClose(j);
}

}  // namespace sim::run::live
