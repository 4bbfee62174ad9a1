/*
 * Runs a flight against the wall clock with a person at the sticks. Construction checks the
 * options, builds the input, the cockpit, the server and, when asked for, the joystick reader,
 * then hooks into the flight's options. From then on the flight calls at_instant, which holds
 * virtual time still until someone flies, gathers log rows, broadcasts them in ticks, sleeps to
 * keep the pace and returns false once a stop is wanted. Messages from pages go to the cockpit,
 * which shares the input with the run. After the run, finish writes the recording, sends the pages
 * their last messages and returns the summary lines.
 */
#include "sim/run/live/live.h"

#include <fmt/core.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "sim/run/live/assets.h"
#include "sim/run/live/cockpit.h"
#include "sim/run/live/input.h"
#include "sim/run/live/joystick.h"
#include "sim/run/live/recording.h"
#include "sim/run/live/server.h"
#include "sim/run/terms.h"

namespace sim::run::live {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::atomic<bool> g_interrupted{false};
// A signal handler may do very little, so this one just sets the flag; the run notices it at its
// next stopping() check.
extern "C" void on_interrupt(int) {
  g_interrupted = true;
}

// The columns of a row on the page, in order (the log's names, docs/log.md).
const std::vector<std::string> kPageColumns = {"t_s",
                                               "x_m",
                                               "y_m",
                                               "z_m",
                                               "pit_deg",
                                               "rol_deg",
                                               "yaw_deg",
                                               "est_pit_deg",
                                               "est_rol_deg",
                                               "est_yaw_deg",
                                               "est_alt_m",
                                               "sp_pit_agl_deg",
                                               "sp_rol_agl_deg",
                                               "cmd_throttle",
                                               "cmd_yaw",
                                               "cmd_pit",
                                               "cmd_rol",
                                               "pilot_throttle",
                                               "pilot_yaw",
                                               "pilot_pitch",
                                               "pilot_roll",
                                               "motor1_us",
                                               "motor2_us",
                                               "motor3_us",
                                               "motor4_us",
                                               "armed",
                                               "fsm_state",
                                               "cmd_online",
                                               "cmd_stop",
                                               "cmd_lockoutput",
                                               "switch_c",
                                               "on_ground"};

// The values go out without names, so their order has to match kPageColumns exactly: 25 measured
// values first, then the 7 flags and states. A column added in one place must be added at the same
// position in the other.
json page_row(const LogRow &r) {
  // Four decimals are below anything the page can show and keep a tick small.
  auto f = [](double v) { return std::round(v * 1e4) / 1e4; };
  json j = json::array();
  for (double v : {r.t_s,
                   r.x_m,
                   r.y_m,
                   r.z_m,
                   r.pit_deg,
                   r.rol_deg,
                   r.yaw_deg,
                   r.est_pit_deg,
                   r.est_rol_deg,
                   r.est_yaw_deg,
                   r.est_alt_m,
                   r.sp_pit_agl_deg,
                   r.sp_rol_agl_deg,
                   r.cmd_throttle,
                   r.cmd_yaw,
                   r.cmd_pit,
                   r.cmd_rol,
                   r.pilot_throttle,
                   r.pilot_yaw,
                   r.pilot_pitch,
                   r.pilot_roll,
                   r.motor_us[0],
                   r.motor_us[1],
                   r.motor_us[2],
                   r.motor_us[3]})
    j.push_back(f(v));
  for (int v : {int(r.armed), r.fsm_state, int(r.cmd_online), int(r.cmd_stop),
                int(r.cmd_lockoutput), r.switch_c, int(r.on_ground)})
    j.push_back(v);
  return j;
}

// User plus system time of the whole process, so work on its other threads counts too and the
// share of one core can pass 100%.
double cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

struct Session::Impl {
  LiveOptions opt;
  FlightOptions &flight;
  // Members are destroyed in reverse order, so the joystick and the server go before the cockpit
  // and the input they refer to. Keep that order when adding one.
  std::unique_ptr<LiveInput> input;
  std::unique_ptr<Cockpit> cockpit;
  std::unique_ptr<Server> server;
  std::unique_ptr<JoystickPilot> joystick;
  struct sigaction old_int {};

  // Set once the wait for a pilot is over; wall0, epoch_ms0 and cpu0 hold nothing useful before
  // that.
  bool started = false;
  Clock::time_point wall0;
  // epoch_ms0 is the same moment as wall0, read from the clock that key times use, so that a paced
  // instant can be compared with a key press.
  double epoch_ms0 = 0, cpu0 = 0;
  Clock::time_point last_tick;
  json rows = json::array();
  json events = json::array();
  std::deque<std::pair<Clock::time_point, std::uint64_t>> pace_window;
  std::optional<LogRow> prev;

  // input to motor
  std::optional<AppliedInput> pending;
  // The outputs in the row where the timed change was taken up; the first difference from them
  // counts as the answer.
  std::array<double, 4> pending_motors{};
  // The throttle that the next applied input is compared with, to tell a real change from a
  // repeated value.
  double answered_throttle = 0;
  std::array<double, 4> motors{};
  std::vector<double> latency_ms;
  std::optional<double> last_latency;

  std::uint64_t stop_ns = 0;
  // Stays empty when the run reaches its own end; finish tells the two cases apart by that.
  std::string stop_reason;

  Impl(LiveOptions o, FlightOptions &f) : opt(std::move(o)), flight(f) {}

  void log(const std::string &line) { fmt::print(stderr, "orvane-sim: live: {}\n", line); }

  void event(double t, const std::string &text) { events.push_back({{"t", t}, {"text", text}}); }

  // Turns changes between two successive rows into text for the page. The first row has nothing to
  // compare with and gives no events, and arming is reported on the rise alone.
  void row_events(const LogRow &r) {
    if (!prev) return;
    const LogRow &p = *prev;
    if (r.armed && !p.armed) event(r.t_s, "armed");
    if (r.cmd_online != p.cmd_online)
      event(r.t_s, r.cmd_online ? "receiver online" : "receiver offline (failsafe frames)");
    if (r.cmd_lockoutput != p.cmd_lockoutput)
      event(r.t_s, r.cmd_lockoutput ? "motor lock set (lockoutput)" : "motor lock cleared");
    if (r.cmd_stop != p.cmd_stop)
      event(r.t_s, r.cmd_stop ? "stop set: motors off" : "stop cleared");
    if (r.on_ground != p.on_ground) event(r.t_s, r.on_ground ? "on the ground" : "off the ground");
    if (r.switch_c != p.switch_c)
      event(r.t_s, fmt::format("switch C {}", r.switch_c == 0   ? "up"
                                              : r.switch_c == 1 ? "mid"
                                                                : "down"));
  }

  // Wall milliseconds after wall0 at which a virtual instant is due: at pace 2, virtual 3 s is due
  // after 1500 ms.
  double paced_ms(std::uint64_t now_ns) const {
    return static_cast<double>(now_ns) / 1e6 / opt.pace;
  }

  // Times how long a throttle change takes to show at the motors, one change at a time. An applied
  // change opens a measurement and keeps the outputs of that row; a later row with different
  // outputs closes it. With the throttle going from 0.2 to 0.3 and the motors at 1200, rows still
  // at 1200 keep it open and a row at 1210 records a sample.
  void latency(std::uint64_t now_ns, const LogRow &r) {
    for (int i = 0; i < 4; ++i)
      motors[static_cast<std::size_t>(i)] = r.motor_us[i];
    // The motors follow the throttle alone while the controller waits for the gesture, and only
    // once it drives them (its thread starts 3 s after the kernel).
    const bool following =
        !r.armed && r.fsm_state == 0 &&
        std::all_of(motors.begin(), motors.end(), [](double us) { return us > 0; });
    if (auto a = input->take_applied()) {
      if (!pending && a->hands.sticks.throttle != answered_throttle && following) {
        pending = a;
        pending_motors = motors;
      }
      // With no measurement open the new throttle becomes the baseline, so a change made while the
      // motors were not following is not timed later. A change that arrives during a measurement
      // leaves both the baseline and the measurement as they are.
      if (!pending) answered_throttle = a->hands.sticks.throttle;
      return;
    }
    if (!pending) return;
    // Once the motors stop following the throttle alone, a change in them proves nothing about the
    // stick, so the sample is dropped.
    if (!following) {
      pending.reset();
      return;
    }
    if (motors == pending_motors) return;
    // The firmware changed its output at this virtual instant, which the pacing puts at this
    // wall time (or later, when the run is behind).
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
    // With an instant due at 2000 ms, reaching it at 1990 ms counts as 2000, and reaching it at
    // 2050 ms counts as 2050.
    const double at_ms = epoch_ms0 + std::max(paced_ms(now_ns), elapsed);
    // The key's own time includes the trip from the page; without it the measurement starts at
    // arrival.
    const double from = pending->key_ms.value_or(pending->arrived_ms);
    latency_ms.push_back(at_ms - from);
    last_latency = at_ms - from;
    answered_throttle = pending->hands.sticks.throttle;
    pending.reset();
  }

  // Virtual seconds per wall second over roughly the last two seconds: 1.5 virtual seconds across
  // 2 wall seconds give 0.75. A span of 0.2 s or less is too short to judge and gives 0.
  double measured_pace(Clock::time_point wall, std::uint64_t now_ns) {
    pace_window.emplace_back(wall, now_ns);
    // Two points are kept however old they are, so a tick after a long gap still has an earlier
    // point to measure from.
    while (pace_window.size() > 2 && wall - pace_window.front().first > std::chrono::seconds(2))
      pace_window.pop_front();
    const auto &[w, v] = pace_window.front();
    const double dw = std::chrono::duration<double>(wall - w).count();
    return dw > 0.2 ? static_cast<double>(now_ns - v) / 1e9 / dw : 0.0;
  }

  // Sends what has gathered since the previous tick and starts afresh. Cockpit events are
  // collected first so that they travel in this same tick, stamped with the current virtual time.
  void tick(Clock::time_point wall, std::uint64_t now_ns, bool waiting) {
    for (const std::string &e : cockpit->take_events())
      event(static_cast<double>(now_ns) / 1e9, e);
    json j;
    j["type"] = "tick";
    j["t"] = static_cast<double>(now_ns) / 1e9;
    j["waiting"] = waiting;
    j["pace"] = waiting ? 0.0 : measured_pace(wall, now_ns);
    j["asked_pace"] = opt.pace;
    // Before anyone has flown, a missing pilot is the normal wait and not a loss.
    j["pilot_lost"] = input->has_flown() && !input->pilot_present();
    const PilotState h = input->hands();
    j["hands"] = {{"throttle", h.sticks.throttle},
                  {"yaw", h.sticks.yaw},
                  {"pitch", h.sticks.pitch},
                  {"roll", h.sticks.roll},
                  {"switch_c", switch_position_name(h.switches[2])}};
    j["rows"] = std::move(rows);
    j["events"] = std::move(events);
    if (last_latency) j["latency_ms"] = *last_latency;
    j["refusals"] = cockpit->refusals();
    // Moving from a json value leaves it null, so without a fresh array a tick with no rows would
    // carry null instead of an empty list.
    rows = json::array();
    events = json::array();
    server->broadcast(j.dump());
    last_tick = wall;
  }

  bool stopping() const { return g_interrupted || cockpit->stop_requested(); }

  // Called by the flight at virtual instants, with a row when there is one to log and null
  // otherwise. Returning false asks for the end of the run; returning true comes after sleeping
  // until the instant is due.
  bool at_instant(std::uint64_t now_ns, const LogRow *row) {
    if (!started) {
      // Virtual time stands still until someone has the sticks.
      while (!input->has_flown() && !stopping()) {
        // Pages still get a tick about every 250 ms during the wait, while the short sleep keeps
        // the start prompt. A stop also ends the loop, and the check further down then ends the
        // run at this instant.
        const auto w = Clock::now();
        if (w - last_tick > std::chrono::milliseconds(250)) tick(w, now_ns, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      started = true;
      // The clocks are read after the wait, otherwise the flight would start out late by the time
      // spent waiting and race to catch up.
      wall0 = Clock::now();
      epoch_ms0 = wall_ms_now();
      cpu0 = cpu_s();
    }
    if (row) {
      rows.push_back(page_row(*row));
      row_events(*row);
      latency(now_ns, *row);
      // Stored last, because row_events needs the row before this one.
      prev = *row;
    }
    const auto wall = Clock::now();
    // Ticks are limited by wall time, to about 25 a second at whatever pace; rows in between pile
    // up for the next one.
    if (wall - last_tick >= std::chrono::milliseconds(40)) tick(wall, now_ns, false);
    if (stopping()) {
      stop_ns = now_ns;
      stop_reason = g_interrupted ? "stopped with Ctrl-C" : cockpit->stop_reason();
      return false;
    }
    // The deadline counts from wall0 and not from the previous instant, so small oversleeps do not
    // add up. A run that is behind skips the sleep until it has caught up.
    const auto deadline = wall0 + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double, std::milli>(paced_ms(now_ns)));
    if (deadline > wall) std::this_thread::sleep_until(deadline);
    stop_ns = now_ns;
    return true;
  }

  // The options' checks, before anything starts: the pace, the outputs beside the recording, the
  // joystick's calibration (when a joystick flies).
  std::optional<JoystickCalibration> check() const {
    // Written as a negated comparison so that NaN is refused as well.
    if (!(opt.pace > 0.0) || opt.pace > kMaxPace)
      throw Refused(fmt::format("--pace {}: must be above 0 and at most {}", opt.pace, kMaxPace));
    if (!opt.record.empty()) {
      const Outputs &out = flight.scenario.outputs;
      const std::vector<std::string> bad = check_output_set({{"flight log", out.log},
                                                             {"report", out.report},
                                                             {"kernel trace", out.trace},
                                                             {"pin waveforms", out.vcd},
                                                             {"recorded flight", opt.record}});
      if (!bad.empty()) throw Refused(bad.front());
    }
    if (!opt.joystick) return std::nullopt;
    // A calibration that cannot be loaded becomes a Refused, like the other bad options, before
    // the port is bound.
    try {
      return load_calibration(opt.joystick_calibration);
    } catch (const std::exception &e) {
      throw Refused(e.what());
    }
  }

  // The cockpit and the page server it answers through; the port is bound here.
  void start_server() {
    ServerConfig sc;
    sc.bind = opt.bind;
    sc.port = opt.port;
    sc.assets = page_assets();
    // The cockpit answers through the server, which exists by the time any page can speak.
    Impl *self = this;
    cockpit = std::make_unique<Cockpit>(
        *input, [self](int page, std::string text) { self->server->send(page, std::move(text)); },
        [self](std::string text) { self->server->broadcast(std::move(text)); },
        [self](const std::string &l) { self->log(l); }, opt.joystick.has_value());
    // The page learns the column names here, once on opening, and reads the rows of later ticks by
    // position.
    json config;
    config["type"] = "config";
    config["columns"] = kPageColumns;
    config["scenario"] = flight.scenario.name;
    config["duration_s"] = static_cast<double>(flight.scenario.duration_ns) / 1e9;
    config["asked_pace"] = opt.pace;
    ServerEvents ev;
    ev.opened = [self, config_text = config.dump()](int page) {
      self->server->send(page, config_text);
    };
    ev.message = [self](int page, const std::string &t) { self->cockpit->message(page, t); };
    ev.refused = [self](int page, const std::string &w) { self->cockpit->refused(page, w); };
    ev.closed = [self](int page, bool clean) { self->cockpit->closed(page, clean); };
    try {
      server = std::make_unique<Server>(sc, ev);
    } catch (const std::exception &e) {
      throw Refused(e.what());
    }
  }

  void start_joystick(const JoystickCalibration &cal) {
    joystick = std::make_unique<JoystickPilot>(*opt.joystick, cal, *input);
    try {
      joystick->start();
    } catch (const std::exception &e) {
      throw Refused(e.what());
    }
  }

  void catch_interrupt() {
    // Cleared before the handler goes in, so an interrupt left over from an earlier session does
    // not stop this one.
    g_interrupted = false;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
    sigaction(SIGINT, &sa, &old_int);
  }

  // Writes the hands as flown into the recorded scenario; false when it could not be written
  // (the reason among `lines`). `recorded` names the file written, empty for none.
  bool write_recording(std::uint64_t end_ns, std::string &recorded,
                       std::vector<std::string> &lines) {
    if (opt.record.empty()) return true;
    Recording rec;
    rec.scenario_text = opt.scenario_text;
    rec.scenario_source = opt.scenario_source;
    rec.flown = flight.scenario;
    rec.stop_ns = end_ns;
    rec.hands = input->recorded_hands();
    rec.live_link = input->recorded_link();
    try {
      const std::string text = recorded_scenario(rec);
      OutputFile f(opt.record);
      f.out() << text;
      f.commit();
      // Named only after the commit, so neither the summary nor the pages mention a file that was
      // not finished.
      recorded = opt.record;
      return true;
    } catch (const std::exception &e) {
      lines.push_back(fmt::format("live: no recording: {}", e.what()));
      return false;
    }
  }

  // The last tick and the end, to every page; then the server closes them.
  void tell_pages_the_end(const FlightResult &r, const std::string &recorded) {
    json end;
    end["type"] = "end";
    end["t"] = static_cast<double>(r.virtual_ns) / 1e9;
    end["hash"] = r.hash;
    end["reason"] = stop_reason.empty() ? "the run's duration ended" : stop_reason;
    end["recorded"] = recorded;
    // This tick carries the rows gathered since the last one, so it has to precede the end message
    // and the closing of the server.
    tick(Clock::now(), r.virtual_ns, false);
    server->broadcast(end.dump());
    server->stop("the run ended");
  }
};

Session::Session(LiveOptions options, FlightOptions &flight)
    : impl_(std::make_unique<Impl>(std::move(options), flight)) {
  // The order matters: the options are checked before the port is taken, and the input exists
  // before the cockpit and joystick that hold it. The signal handler follows the steps that can
  // throw Refused, because a constructor that throws does not run the destructor that would
  // restore the old one.
  Impl &s = *impl_;
  const std::optional<JoystickCalibration> cal = s.check();
  s.input = std::make_unique<LiveInput>(flight.scenario.link);
  s.start_server();
  if (s.opt.joystick) s.start_joystick(*cal);
  s.server->start();
  s.catch_interrupt();

  // Both hooks point into this session, so it has to stay alive for as long as the flight runs.
  flight.pilot_source = s.input.get();
  flight.at_instant = [this](std::uint64_t now, const LogRow *row) {
    return impl_->at_instant(now, row);
  };
  fmt::print("live: {} ({}x real time); {}\n", s.server->url(), s.opt.pace,
             s.opt.joystick ? fmt::format("joystick {} flies, pages watch", *s.opt.joystick)
                            : std::string("the flight starts when a page takes the sticks"));
  // Without the flush the address could sit in the buffer for the whole run when stdout is a pipe.
  std::fflush(stdout);
}

Session::~Session() {
  // The server and the joystick stop first, while the cockpit and input they call still exist.
  // After finish this is a second stop of the server.
  if (impl_->server) impl_->server->stop("the run ended");
  impl_->joystick.reset();
  sigaction(SIGINT, &impl_->old_int, nullptr);
}

std::string Session::url() const {
  return impl_->server->url();
}

std::vector<std::string> Session::finish(const FlightResult &r) {
  Impl &s = *impl_;
  std::vector<std::string> lines;
  // Read before the recording is written, so that this work does not count towards the pace.
  const double wall_s =
      s.started ? std::chrono::duration<double>(Clock::now() - s.wall0).count() : 0.0;
  const double cpu = s.started ? cpu_s() - s.cpu0 : 0.0;
  const double virt = static_cast<double>(r.virtual_ns) / 1e9;
  // A stopped flight is recorded up to the instant of the stop, a finished one up to its full
  // virtual time.
  const std::uint64_t end_ns = s.stop_reason.empty() ? r.virtual_ns : s.stop_ns;

  std::string recorded;
  if (!s.write_recording(end_ns, recorded, lines))
    ok_ = r.virtual_ns == 0;  // nothing flown is nothing lost
  // Comes after the recording because the end message names the file.
  s.tell_pages_the_end(r, recorded);

  lines.push_back(fmt::format("live: {} at {:.3f} virtual s",
                              s.stop_reason.empty() ? "ran to the end" : s.stop_reason, virt));
  if (wall_s > 0)
    lines.push_back(fmt::format(
        "live: {:.3f} virtual s in {:.3f} wall s: {:.3f}x real time (asked {}x); host CPU "
        "{:.2f} s, {:.1f}% of one core",
        virt, wall_s, virt / wall_s, s.opt.pace, cpu, 100.0 * cpu / wall_s));
  if (!s.latency_ms.empty()) {
    std::vector<double> l = s.latency_ms;
    std::sort(l.begin(), l.end());
    // For an even number of samples this takes the upper of the two middle ones: with 4 it is the
    // third.
    lines.push_back(fmt::format(
        "live: input to motor output: {} throttle changes, median {:.1f} ms, {:.1f} .. {:.1f} ms",
        l.size(), l[l.size() / 2], l.front(), l.back()));
  }
  if (const std::uint64_t n = s.cockpit->refusals())
    lines.push_back(fmt::format("live: {} message(s) from pages refused", n));
  if (!recorded.empty())
    lines.push_back(
        fmt::format("live: recorded as {} (replay: orvane-sim {})", recorded, recorded));
  return lines;
}

}  // namespace sim::run::live
