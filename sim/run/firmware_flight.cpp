// The flight run: the world side. What it learns of the firmware comes through firmware_probe.h,
// which names no firmware type, so this file needs none of the firmware's headers.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "sim/devices/esc.h"
#include "sim/machine/firmware_machine.h"
#include "sim/run/firmware_parameters.h"
#include "sim/run/firmware_probe.h"
#include "sim/run/flight.h"
#include "sim/run/report.h"
#include "sim/run/run_results.h"
#include "sim/run/scenario_bindings.h"
#include "sim/run/scenario_world.h"
#include "sim/run/terms.h"
#include "sim/world/flight_world.h"
#include "sim_rtos.h"

namespace sim::run {

namespace {

constexpr double kDeg = 180.0 / 3.14159265358979323846;

// The world, with the host time its steps take.
class TimedWorld final : public World {
 public:
  explicit TimedWorld(FlightWorldConfig c) : w_(std::move(c)) {}
  // Only the inner step is timed; the setters and reset() pass straight through. The total runs on
  // over a reset(), since nothing sets host_s_ back to zero.
  void step(std::uint64_t now_ns, std::uint64_t dt_ns) override {
    const auto t0 = std::chrono::steady_clock::now();
    w_.step(now_ns, dt_ns);
    host_s_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const WorldState &state() const override { return w_.state(); }
  void set_motor_commands(const MotorCommands &c) override { w_.set_motor_commands(c); }
  void set_heater_duty(double d) override { w_.set_heater_duty(d); }
  void reset() override { w_.reset(); }
  const FlightWorld &flight() const { return w_; }
  double host_s() const { return host_s_; }

 private:
  FlightWorld w_;
  double host_s_ = 0;
};

// The truth: position, velocity, attitude and body rates.
void log_truth(const WorldState &s, LogRow &r) {
  r.x_m = s.pose.position_m.x();
  r.y_m = s.pose.position_m.y();
  r.z_m = s.pose.position_m.z();
  r.vx_mps = s.velocity_world.m_s.x();
  r.vy_mps = s.velocity_world.m_s.y();
  r.vz_mps = s.velocity_world.m_s.z();
  // The first column of R is where body x points in the world, so yaw comes from its x and y
  // parts: a pure quarter turn about z gives R(1,0) = 1 and R(0,0) = 0, and atan2 yields 90
  // degrees. The clamp on the middle angle matters because rounding can push an entry just past 1,
  // where asin returns NaN.
  const Eigen::Matrix3d R = s.pose.attitude.toRotationMatrix();
  r.yaw_deg = std::atan2(R(1, 0), R(0, 0)) * kDeg;
  // z-y-x: the firmware's pit is the last turn, about body x; its rol the middle one, about y.
  r.rol_deg = std::asin(std::clamp(-R(2, 0), -1.0, 1.0)) * kDeg;
  r.pit_deg = std::atan2(R(2, 1), R(2, 2)) * kDeg;
  r.rate_x_dps = s.body_rate.rad_s.x() * kDeg;
  r.rate_y_dps = s.body_rate.rad_s.y() * kDeg;
  r.rate_z_dps = s.body_rate.rad_s.z() * kDeg;
}

// What the firmware published on its queues: estimates and the command.
void log_estimates(const FirmwareEstimates &e, LogRow &r) {
  r.est_yaw_deg = e.yaw * kDeg;
  r.est_pit_deg = e.pit * kDeg;
  r.est_rol_deg = e.rol * kDeg;
  r.est_gyro_x_dps = e.gyro[0] * kDeg;
  r.est_gyro_y_dps = e.gyro[1] * kDeg;
  r.est_gyro_z_dps = e.gyro[2] * kDeg;
  // Acceleration is copied as published, with no factor, unlike the angles and rates around it,
  // which are turned from radians into degrees.
  r.est_accl_x_g = e.accl[0];
  r.est_accl_y_g = e.accl[1];
  r.est_accl_z_g = e.accl[2];
  r.est_alt_m = e.alt;
  r.est_vel_mps = e.vel;
  r.cmd_throttle = e.cmd_throttle;
  r.cmd_yaw = e.cmd_yaw;
  r.cmd_pit = e.cmd_pit;
  r.cmd_rol = e.cmd_rol;
  r.cmd_online = e.cmd_online;
  r.cmd_stop = e.cmd_stop;
  r.cmd_lockoutput = e.cmd_lockoutput;
}

// The controller's own record: its state, set-points and loop outputs, the mixer.
void log_controller(LogRow &r) {
  // Until the probe has found the controller this is a default record, so early rows carry its
  // defaults and not controller output.
  const ControllerRecord c = read_controller();
  r.fsm_state = c.fsm_state;
  r.sp_pit_agl_deg = c.pit_agl * kDeg;
  r.sp_rol_agl_deg = c.rol_agl * kDeg;
  r.sp_pit_omg_dps = c.pit_omg * kDeg;
  r.sp_rol_omg_dps = c.rol_omg * kDeg;
  r.sp_yaw_omg_dps = c.yaw_omg * kDeg;
  r.sp_vel_mps = c.vel;
  r.thrust = c.thrust;
  r.out_throttle = c.throttle;
  r.out_pit = c.pit;
  r.out_rol = c.rol;
  r.out_yaw = c.yaw;
  for (int i = 0; i < 4; ++i) {
    r.mix_unclamped[i] = c.mix_unclamped[i];
    r.mix[i] = c.mix[i];
  }
}

// The board's outputs as the models see them: motor pulses and ESC commands, the heater's duty.
void log_outputs(Machine &m, LogRow &r) {
  // A machine without an ESC bank has no such part; the motor columns then keep the row's initial
  // values.
  if (EscBank *escs = m.part<EscBank>()) {
    for (int i = 0; i < EscBank::kMotors; ++i) {
      r.motor_us[i] = escs->pulse_us(i);
      r.motor_cmd[i] = escs->command(i);
    }
  }
  r.armed = firmware_armed();
  // Duty is high time over period: 250 us high in a 1000 us period logs 0.25. A channel that is
  // disabled, not counting or without a period logs 0, which also keeps the division away from
  // zero.
  const TimChannelView h = m.mcu().tim10().channel(1);
  r.heater_duty = h.output_enabled && h.counting && h.period_ns > 0
                      ? static_cast<double>(h.high_ns) / static_cast<double>(h.period_ns)
                      : 0.0;
}

// Gathers one row from three sides at the same instant: the world's truth, the firmware's
// estimates and controller record, and the pilot's hands. It changes nothing in the machine, so
// the caller decides when a row is due.
LogRow make_row(Machine &m, const TimedWorld &w, const FirmwareEstimates &e,
                const PilotState &pilot) {
  LogRow r;
  const WorldState &s = w.state();
  r.t_s = static_cast<double>(m.core().now_ns()) / 1e9;
  log_truth(s, r);
  log_estimates(e, r);
  log_controller(r);
  r.pilot_throttle = pilot.sticks.throttle;
  r.pilot_yaw = pilot.sticks.yaw;
  r.pilot_pitch = pilot.sticks.pitch;
  r.pilot_roll = pilot.sticks.roll;
  // Index 2 is switch C, by the same counting from 'A' that describe_step uses.
  r.switch_c = static_cast<int>(pilot.switches[2]);
  log_outputs(m, r);
  r.imu_temp_c = s.imu_temperature.celsius();
  r.on_ground = w.flight().vehicle().on_ground();
  return r;
}

// Exact comparison is intended: the smallest move of a stick counts as a change, so during a ramp
// the hands are applied anew at each stop where the value differs.
bool same(const PilotState &a, const PilotState &b) {
  return a.sticks.throttle == b.sticks.throttle && a.sticks.yaw == b.sticks.yaw &&
         a.sticks.pitch == b.sticks.pitch && a.sticks.roll == b.sticks.roll &&
         a.switches == b.switches;
}

// Where the pilot's timeline changes something, in words: "throttle 0.6 over 0.5 s, switch C
// down".
double seconds(std::uint64_t ns) {
  return static_cast<double>(ns) / 1e9;
}

std::string describe_step(const PilotStep &p) {
  std::string what;
  auto add = [&what](const std::string &s) { what += (what.empty() ? "" : ", ") + s; };
  // Pointers to the optionals, so that one loop serves the four sticks; below, *v asks whether the
  // step sets the stick and **v is its value.
  const std::pair<const char *, const std::optional<double> *> sticks[] = {
      {"throttle", &p.throttle}, {"yaw", &p.yaw}, {"pitch", &p.pitch}, {"roll", &p.roll}};
  for (const auto &[name, v] : sticks)
    if (*v) add(fmt::format("{} {:g}", name, **v));
  // Appended before the switches are added, and only if a stick was named, so the ramp time reads
  // as belonging to the sticks. A step that sets only switches gets no "over".
  if (!what.empty() && p.ramp_ns) what += fmt::format(" over {:g} s", seconds(p.ramp_ns));
  static const char *const kPositions[] = {"up", "mid", "down"};
  for (int i = 0; i < kSwitchCount; ++i)
    if (p.switches[i])
      add(fmt::format("switch {} {}", static_cast<char>('A' + i),
                      kPositions[static_cast<int>(*p.switches[i])]));
  return what;
}

// The run's events for the report and the metadata: the vehicle's milestones as the summary found
// them, and what the scenario did (pilot steps, link events, fault switches), in time order.
std::vector<ReportEvent> report_events(const Scenario &sc, const RunEvents &events,
                                       std::uint64_t end_ns) {
  // Pilot steps at time 0 are the starting position and are left out, as are steps after end_ns,
  // which the run never reached.
  std::vector<ReportEvent> ev;
  for (const RunEvent &e : events.all()) {
    const char *kind = e.name == "link"                                    ? "link"
                       : e.name == "fault" || e.name == "fault_cannot_act" ? "fault"
                                                                           : "vehicle";
    ev.push_back({e.t_s, e.name, e.detail, kind});
  }
  // The pilot's steps are not the run's events but what a reader lines the rest up against.
  for (const PilotStep &p : sc.pilot)
    if (p.at_ns > 0 && p.at_ns <= end_ns)
      ev.push_back({seconds(p.at_ns), "pilot", describe_step(p), "pilot"});
  // A stable sort keeps the order of insertion for equal times, so at one instant the run's own
  // events stand before the pilot's step.
  std::stable_sort(ev.begin(), ev.end(),
                   [](const ReportEvent &a, const ReportEvent &b) { return a.t_s < b.t_s; });
  return ev;
}

// The metadata file's name: the log's, with ".json" for its ".csv".
std::string metadata_path(const std::string &log) {
  const std::string csv = ".csv";
  // "flight.csv" becomes "flight.json", while "flight.txt" becomes "flight.txt.json". The size
  // test is strict, so a file named just ".csv" gets ".csv.json" and does not lose its whole name.
  if (log.size() > csv.size() && log.compare(log.size() - csv.size(), csv.size(), csv) == 0)
    return log.substr(0, log.size() - csv.size()) + ".json";
  return log + ".json";
}

}  // namespace

// The metadata path is in the set although no scenario key names it, because it is derived from
// the log's and can collide with another output. With no log it must stay empty: metadata_path
// would turn an empty name into ".json".
std::vector<std::string> check_outputs(const Scenario &sc) {
  return check_output_set(
      {{"flight log", sc.outputs.log},
       {"log metadata", sc.outputs.log.empty() ? std::string() : metadata_path(sc.outputs.log)},
       {"report", sc.outputs.report},
       {"kernel trace", sc.outputs.trace},
       {"pin waveforms", sc.outputs.vcd},
       {"summary", sc.outputs.summary},
       {"JUnit results", sc.outputs.junit}});
}

namespace {

// One flight, in the order it runs: the machine and the outputs are set up, then at every instant
// the run stops at the scenario's events, the pilot's hands and the log row are applied and
// recorded, and at the end the results are gathered and the files written.
class Flight {
 public:
  explicit Flight(const FlightOptions &o);
  // The put observer holds the address of est_, which dies with this object, so it has to be taken
  // out first.
  ~Flight() { sim::rtos::observe_queue_puts(nullptr); }
  // The sample callback captures this, and the observer and the summary builder hold addresses of
  // members; a copy would leave them pointing at the first object.
  Flight(const Flight &) = delete;
  Flight &operator=(const Flight &) = delete;

  void fly();
  FlightResult finish();

 private:
  // Static because it runs in the initialiser list, before m_ exists; it gets what it needs as
  // arguments and hands the world back through the reference.
  static MachineConfig machine_config(const Scenario &sc, TimedWorld *&world);
  void observe_samples();
  void open_outputs();
  void apply_events(std::uint64_t now);
  void apply_link(const LinkEvent &e, double at_s);
  void apply_fault_event(const FaultEvent &f, double at_s);
  PilotState apply_hands(std::uint64_t now);
  std::optional<LogRow> log_row(std::uint64_t now, const PilotState &pilot);
  std::uint64_t next_stop(std::uint64_t now) const;
  void gather_results();
  void commit(OutputFile &file, const std::string &label, const std::function<void()> &close);
  void write_trace();
  ReportInput report_input();
  void write_report_and_metadata(ReportInput &in);
  void write_text(const std::string &path, const std::string &label,
                  const std::function<std::string()> &make);

  // Held by reference, as is the scenario inside it, so the options must outlive the Flight.
  const FlightOptions &o_;
  const Scenario &sc_;
  FlightResult res_;
  // Declared ahead of m_, so the wall time includes building the machine.
  const std::chrono::steady_clock::time_point wall0_ = std::chrono::steady_clock::now();
  // Not owned: the machine gets the world from the factory, which also stores its address here. It
  // must be declared before m_, because m_'s initialiser binds this pointer, and a later nullptr
  // initialiser would wipe what the factory wrote.
  TimedWorld *world_ = nullptr;
  Machine m_;
  FirmwareEstimates est_;
  // The firmware's IMU samples in the air, for the report's spectra: 512 samples (1.28 s at
  // 400 Hz) a segment.
  Spectra spectra_{6, 512};
  // Written by log_row and read by the sample callback, so a take-off or landing reaches the
  // spectra only from the next log row on.
  bool in_air_ = false;
  // Samples taken in the air, the time between neighbouring ones, and the time of the latest; 0 in
  // last_sample_ns_ means that no stretch is open.
  std::uint64_t air_samples_ = 0, air_ns_ = 0, last_sample_ns_ = 0;
  // Null when the scenario names no such file; the code tests the pointers and not the paths.
  std::unique_ptr<OutputFile> vcd_, log_;
  RunHash hash_;
  // Takes the address of the event list in res_, so res_ has to be declared first.
  SummaryBuilder summary_{&res_.events};
  ExpectationCheck expect_{sc_.expectations};
  ReportSeries series_;
  bool pilot_missing_ = false, link_missing_ = false;
  std::set<std::string> fault_missing_;  // chips whose faults found no model, told once each
  const std::uint64_t period_ = sc_.outputs.log_period_ns;
  const double period_s_ = static_cast<double>(period_) / 1e9;
  // Starting at 0 makes the first instant a log row; progress is first told after one second of
  // virtual time.
  std::uint64_t next_log_ = 0, next_progress_ = 1'000'000'000;
  std::size_t next_link_ = 0, next_fault_ = 0;
  // The hands last passed to apply_pilot, compared at each stop to find changes; without meaning
  // until first_pilot_ is cleared.
  PilotState applied_;
  bool first_pilot_ = true;
  std::vector<LinkEvent> source_link_;
  Ending ending_ = Ending::kRanToEnd;
};

MachineConfig Flight::machine_config(const Scenario &sc, TimedWorld *&world) {
  MachineConfig config = machine::firmware_machine();
  if (!sc.outputs.vcd.empty()) record_pwm_outputs(config);
  configure_chips(config, sc);
  const FlightWorldConfig wc = world_config(sc);
  // The world's address is captured by reference, so that the assignment reaches the Flight's
  // member, but the configuration by value, because the factory can be called after this function
  // has returned.
  config.make_world = [&world, wc]() -> std::unique_ptr<World> {
    auto w = std::make_unique<TimedWorld>(wc);
    world = w.get();
    return w;
  };
  // The parameters go in here, before the machine is even constructed, and so ahead of the
  // power_on() that must not come before them.
  set_firmware_parameters(sc.firmware);
  return config;
}

// The order matters: machine_config has set the parameters before the body powers the machine on,
// and the sample callback is in est_ before observe_firmware starts to feed it. A missing closed
// loop is only noted; the flight still runs.
Flight::Flight(const FlightOptions &o)
    : o_(o), sc_(o.scenario), m_(machine_config(o.scenario, world_)) {
  m_.power_on();
  observe_samples();
  observe_firmware(est_);
  open_outputs();
  std::string why;
  if (!closed_loop_available(m_.config(), &why)) res_.notes.push_back("no closed loop: " + why);
}

// Runs inside the firmware's gyro put, so now is the virtual time of that put, and the
// acceleration is the last one published before it.
void Flight::observe_samples() {
  est_.on_sample = [this](const FirmwareEstimates &e) {
    const std::uint64_t now = m_.core().now_ns();
    if (!in_air_) {
      // Clearing the time right after makes this happen once per landing: further samples on the
      // ground find 0 and add no second gap. The gap separates two stretches of flight, so that
      // they are not joined as if continuous.
      if (last_sample_ns_) spectra_.add_gap();
      last_sample_ns_ = 0;
      return;
    }
    // Only intervals inside one stretch count. Samples at 10, 12.5 and 15 ms give air_ns_ = 5 ms
    // with air_samples_ = 3.
    if (last_sample_ns_) air_ns_ += now - last_sample_ns_;
    last_sample_ns_ = now;
    ++air_samples_;
    // Gyro first, then acceleration; report_input splits the spectra after the third channel in
    // the same order.
    const double v[6] = {e.gyro[0] * kDeg, e.gyro[1] * kDeg, e.gyro[2] * kDeg,
                         e.accl[0],        e.accl[1],        e.accl[2]};
    spectra_.add(v);
  };
}

void Flight::open_outputs() {
  if (!sc_.outputs.trace.empty()) {
    // The limit is in place before recording is switched on, so it bounds the trace from the first
    // event.
    sim::rtos::trace_set_limit(o_.trace_limit);
    sim::rtos::trace_enable(true);
  }
  if (!sc_.outputs.vcd.empty()) {
    vcd_ = std::make_unique<OutputFile>(sc_.outputs.vcd);
    m_.mcu().waves().stream_to(vcd_->write_path());
  }
  if (!sc_.outputs.log.empty()) log_ = std::make_unique<OutputFile>(sc_.outputs.log);
  const std::string header = csv_header();
  // The header and the rows are hashed whether or not a log is written, so asking for a log file
  // does not change the run's hash.
  hash_.add(header);
  if (log_) log_->out() << header;
}

// Each turn first applies what is due and then takes the row, so a row at the instant of an event
// already shows the new hands. The end is tested after the row, so a row due exactly at the end is
// still recorded.
void Flight::fly() {
  const std::uint64_t end = sc_.duration_ns;
  for (;;) {
    const std::uint64_t now = m_.core().now_ns();
    apply_events(now);
    const PilotState pilot = apply_hands(now);
    const std::optional<LogRow> row = log_row(now, pilot);
    // The callback is told of each stop and gets a null row where none was due. Returning false
    // ends the flight with ending_ still at kRanToEnd.
    if (o_.at_instant && !o_.at_instant(now, row ? &*row : nullptr)) break;
    if (o_.progress && now >= next_progress_) {
      o_.progress(now, end);
      next_progress_ += 1'000'000'000;
    }
    if (now >= end) break;
    const Ending e = m_.run_to(next_stop(now));
    // Reaching the target or meeting a condition keeps the loop going; any other ending is kept
    // for the results and stops at once, without a further row.
    if (e != Ending::kRanToEnd && e != Ending::kConditionMet) {
      ending_ = e;
      break;
    }
  }
}

void Flight::apply_events(std::uint64_t now) {
  const double now_s = static_cast<double>(now) / 1e9;
  // The index only moves forward, so each event is applied once, and several at the same instant
  // go in list order. The list has to be sorted by time: a late entry at the front would hold back
  // the ones behind it.
  while (next_link_ < sc_.link.size() && sc_.link[next_link_].at_ns <= now)
    apply_link(sc_.link[next_link_++], now_s);
  // A source's link events come after the scenario's of the same instant, as they would stand in
  // a scenario file that holds both.
  if (o_.pilot_source) {
    // The buffer is a member so that its memory is reused from stop to stop; it is emptied first,
    // or the previous stop's events would be applied again.
    source_link_.clear();
    o_.pilot_source->link_events(now, source_link_);
    for (const LinkEvent &e : source_link_)
      apply_link(e, now_s);
  }
  while (next_fault_ < sc_.faults.size() && sc_.faults[next_fault_].at_ns <= now)
    apply_fault_event(sc_.faults[next_fault_++], now_s);
}

void Flight::apply_link(const LinkEvent &e, double at_s) {
  // Only an applied event enters the list. The byte is shown for a corruption alone, in two hex
  // digits: 10 reads 0x0a.
  if (apply_link_event(m_, e)) {
    res_.events.add(at_s, "link",
                    e.kind == LinkEventKind::kCorruptNextByte
                        ? fmt::format("{} 0x{:02x}", link_event_name(e.kind), e.value)
                        : link_event_name(e.kind));
  } else if (!link_missing_) {
    link_missing_ = true;
    res_.notes.push_back("link events not applied: no receiver model in this build");
  }
}

void Flight::apply_fault_event(const FaultEvent &f, double at_s) {
  // Three outcomes with separate traces: a fault that acts becomes an event, one that comes too
  // late becomes an event and a note, and one without a model becomes a note only.
  const FaultApplied applied = apply_fault(m_, f);
  const std::string what = fmt::format("{} {} {}", f.chip, f.fault, f.on ? "on" : "off");
  if (applied == FaultApplied::kActs) res_.events.add(at_s, "fault", what);
  if (applied == FaultApplied::kTooLate) {
    // Its own event, so that an expectation can state it.
    res_.events.add(at_s, "fault_cannot_act", fmt::format("{} ({})", what, too_late_reason(f)));
    res_.notes.push_back(fmt::format("{} {} at {:.3f} s cannot act: {}", f.chip, f.fault,
                                     static_cast<double>(f.at_ns) / 1e9, too_late_reason(f)));
  }
  // insert().second is true only the first time a chip is seen, so each chip is told of once. The
  // outcome is tested first, so that chips with a model never enter the set.
  if (applied == FaultApplied::kNoModel && fault_missing_.insert(f.chip).second)
    res_.notes.push_back(
        fmt::format("faults on the {} not applied: no {} model in this build", f.chip, f.chip));
}

PilotState Flight::apply_hands(std::uint64_t now) {
  const PilotState pilot = o_.pilot_source ? o_.pilot_source->pilot(now) : pilot_at(sc_.pilot, now);
  // The first call applies the hands even if they equal a default PilotState, since nothing has
  // been sent to the receiver yet.
  if (first_pilot_ || !same(pilot, applied_)) {
    if (!apply_pilot(m_, pilot) && !pilot_missing_) {
      pilot_missing_ = true;
      res_.notes.push_back("pilot timeline not applied: no receiver model in this build");
    }
    // Remembered even when apply_pilot failed, so that a build without a receiver is tried again
    // only when the hands move.
    applied_ = pilot;
    first_pilot_ = false;
  }
  return pilot;
}

std::optional<LogRow> Flight::log_row(std::uint64_t now, const PilotState &pilot) {
  // Between rows nothing is hashed, summed up or checked; those stops serve only the events, the
  // hands and the callbacks.
  if (now < next_log_) return std::nullopt;
  const LogRow row = make_row(m_, *world_, est_, pilot);
  const std::string text = csv_row(row);
  // The hash takes the formatted text, so it covers what a reader of the log would see, to the
  // digits printed there.
  hash_.add(text);
  if (log_) log_->out() << text;
  summary_.add(row, period_s_);
  expect_.add(row, period_s_);
  series_.add(row);
  // Both must hold: the vehicle has left the ground and the controller's state is 2. Samples
  // published until the next row are judged by this value.
  in_air_ = !row.on_ground && row.fsm_state == 2;
  if (o_.on_row) o_.on_row(row);
  // Advancing from the last due time and not from now keeps the rows on a fixed grid, without
  // drift.
  next_log_ += period_;
  return row;
}

// Link events and faults take effect at their own times, not at the next log row.
std::uint64_t Flight::next_stop(std::uint64_t now) const {
  // At most 5 ms pass between stops, so moving hands are followed between rows: a 20 ms log period
  // gives stops every 5 ms, a 2 ms period stops every 2 ms.
  const std::uint64_t chunk = std::min<std::uint64_t>(period_, 5'000'000);
  std::uint64_t target = std::min({sc_.duration_ns, next_log_, now + chunk});
  // Called after apply_events has taken all that was due, so the next entry lies ahead of now and
  // the target always moves time forward. Events from a pilot source are not known in advance;
  // they are picked up at the stop that finds them.
  if (next_link_ < sc_.link.size()) target = std::min(target, sc_.link[next_link_].at_ns);
  if (next_fault_ < sc_.faults.size()) target = std::min(target, sc_.faults[next_fault_].at_ns);
  return target;
}

// Everything written afterwards reads res_, so this runs first in finish(). The expectations are
// judged on the events, the summary and the diagnostics, and so must follow all three.
void Flight::gather_results() {
  res_.ending = ending_;
  res_.detail = m_.board().ending_detail();
  res_.virtual_ns = m_.core().now_ns();
  res_.summary = summary_.result();
  const auto &diag = m_.mcu().diag();
  res_.diagnostics.not_modelled = diag.count(DiagKind::kNotModelled);
  res_.diagnostics.misuse = diag.count(DiagKind::kMisuse);
  for (const Diagnostic &d : diag.all())
    res_.diagnostic_texts.push_back(fmt::format("{}: {}", diag_kind_name(d.kind), d.text));
  res_.expectations = expect_.finish(res_.events, res_.summary, res_.diagnostics);
  res_.hash = hash_.hex();
  res_.parameters = firmware_parameters_in_force();
  res_.physics_s = world_->host_s();
  report_board_state(m_, res_.board_lines);
}

// Closes a file the run streamed into and puts it in place; a failure is the run's error.
void Flight::commit(OutputFile &file, const std::string &label,
                    const std::function<void()> &close) {
  try {
    // The log has nothing to close and passes nullptr; the waveforms need their stream ended
    // before the file is put in place.
    if (close) close();
    file.commit();
    // Reached only if commit() did not throw, so the list holds only files that are in place.
    res_.written.push_back(label);
  } catch (const std::exception &ex) {
    res_.errors.push_back(ex.what());
  }
}

void Flight::write_trace() {
  // The names must be set before the trace is written, or the queues would appear in it without
  // them.
  name_firmware_queues_in_trace();
  try {
    OutputFile trace(sc_.outputs.trace);
    if (!sim::rtos::write_trace(trace.write_path()))
      throw std::runtime_error(
          fmt::format("writing the kernel trace {} failed", sc_.outputs.trace));
    trace.commit();
    res_.written.push_back("kernel trace: " + sc_.outputs.trace);
  } catch (const std::exception &ex) {
    res_.errors.push_back(ex.what());
  }
  if (const std::uint64_t dropped = sim::rtos::trace_dropped())
    res_.notes.push_back(
        fmt::format("kernel trace cut at {} events to bound memory; {} later events not recorded",
                    o_.trace_limit, dropped));
}

ReportInput Flight::report_input() {
  ReportInput in;
  in.title = fmt::format("Orvane flight: {}", sc_.name);
  in.scenario_name = sc_.name;
  in.scenario_source = sc_.source;
  in.scenario_text = sc_.text;
  in.build = build_line();
  in.run_hash = res_.hash;
  in.seed = sc_.seed;
  in.duration_s = static_cast<double>(sc_.duration_ns) / 1e9;
  in.log_period_s = period_s_;
  in.verdict =
      std::string(ending_name(res_.ending)) + (res_.detail.empty() ? "" : " (" + res_.detail + ")");
  in.summary = summary_lines(res_.summary);
  in.warnings = res_.notes;
  // The end is the time actually reached, not the scenario's duration, so a run that stopped early
  // lists no pilot steps it never came to.
  in.events = report_events(sc_, res_.events, res_.virtual_ns);
  for (const FirmwareSetting &p : res_.parameters)
    in.parameters.push_back({p.name, fmt::format("{}", p.value)});
  for (const ExpectationResult &e : res_.expectations)
    in.expectations.push_back({e.expectation.name, e.pass, e.measured});
  std::tie(in.mix_min, in.mix_max) = mixer_limits();
  ReportSpectra &r = in.spectra;
  r.segments = spectra_.segments();
  r.segment = spectra_.segment_length();
  r.seconds = static_cast<double>(air_ns_) / 1e9;
  // n samples span n - 1 intervals: 3 samples over 5 ms give 2 / 0.005 = 400 Hz. air_ns_ above 0
  // implies at least two samples, so the unsigned subtraction cannot wrap; otherwise the nominal
  // 400 Hz stands in and nothing is divided by zero.
  r.sample_hz = air_ns_ > 0 ? static_cast<double>(air_samples_ - 1) / r.seconds : 400.0;
  const auto psd = spectra_.psd(r.sample_hz);
  // The bins from zero to half the sample rate, both included: 512 samples at 400 Hz give 257
  // bins, 0.78125 Hz apart, the last at 200 Hz.
  for (std::size_t k = 0; k <= r.segment / 2; ++k)
    r.hz.push_back(static_cast<double>(k) * r.sample_hz / static_cast<double>(r.segment));
  r.gyro.assign(psd.begin(), psd.begin() + 3);
  r.accl.assign(psd.begin() + 3, psd.end());
  return in;
}

// Takes the input by reference because it fills in.files on the way. The report comes last, when
// that list is complete, so that it can name the other files.
void Flight::write_report_and_metadata(ReportInput &in) {
  if (log_) {
    const std::string meta = metadata_path(sc_.outputs.log);
    try {
      write_metadata(meta, in, summary_.result().rows);
      res_.written.push_back("metadata:    " + meta);
      in.files.push_back({"metadata (JSON: scenario, columns, units, frames, events)", meta});
    } catch (const std::exception &ex) {
      res_.errors.push_back(ex.what());
    }
  }
  // Inserted at the front, since the metadata may already be in the list and the log should stand
  // before it.
  if (!sc_.outputs.log.empty())
    in.files.insert(in.files.begin(), {"flight log (CSV)", sc_.outputs.log});
  if (!sc_.outputs.trace.empty())
    in.files.push_back({"kernel trace (ui.perfetto.dev)", sc_.outputs.trace});
  if (!sc_.outputs.vcd.empty()) in.files.push_back({"pin waveforms (GTKWave)", sc_.outputs.vcd});
  if (!sc_.outputs.report.empty()) {
    try {
      write_report(sc_.outputs.report, in, series_);
      res_.written.push_back("report:      " + sc_.outputs.report);
    } catch (const std::exception &ex) {
      res_.errors.push_back(ex.what());
    }
  }
}

// make runs inside the try, so a failure while building the text is recorded like a failure to
// write it, and the other outputs still get their turn.
void Flight::write_text(const std::string &path, const std::string &label,
                        const std::function<std::string()> &make) {
  if (path.empty()) return;
  try {
    OutputFile f(path);
    f.out() << make();
    f.commit();
    res_.written.push_back(label + path);
  } catch (const std::exception &ex) {
    res_.errors.push_back(ex.what());
  }
}

FlightResult Flight::finish() {
  gather_results();
  if (log_) commit(*log_, "flight log:  " + sc_.outputs.log, nullptr);
  if (!sc_.outputs.trace.empty()) write_trace();
  if (vcd_)
    commit(*vcd_, "pin waveforms: " + sc_.outputs.vcd,
           [this] { m_.mcu().waves().finish_stream(m_.core().now_ns()); });
  // Taken before the report and the results are written, so their cost is not in it, while that of
  // closing the log, trace and waveforms is.
  res_.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0_).count();
  ReportInput in = report_input();
  write_report_and_metadata(in);
  // The machine-readable results come last, so that they list every file the run wrote.
  write_text(sc_.outputs.junit, "JUnit:       ", [this] { return junit_xml(sc_, res_); });
  // Each label is added only after its text is made, so the summary can name the JUnit file but
  // not itself.
  write_text(sc_.outputs.summary, "summary:     ", [this] { return summary_json(sc_, res_); });
  // Moves the results out and leaves the Flight without them, so finish() can be called only once.
  return std::move(res_);
}

}  // namespace

// The Flight lives only for this call: its destructor removes the put observer, and the options it
// refers to stay valid throughout.
FlightResult run_flight(const FlightOptions &options) {
  Flight flight(options);
  flight.fly();
  return flight.finish();
}

}  // namespace sim::run
