// The flight run: the world side. What it learns of the firmware comes through firmware_probe.h,
// which names no firmware type, so this file needs none of the firmware's headers.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include "sim/devices/esc.h"
#include "sim/machine/firmware_machine.h"
#include "sim/run/build_id.h"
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

LogRow make_row(Machine &m, const TimedWorld &w, const FirmwareEstimates &e,
                const PilotState &pilot) {
  LogRow r;
  const WorldState &s = w.state();
  r.t_s = static_cast<double>(m.core().now_ns()) / 1e9;
  r.x_m = s.pose.position_m.x();
  r.y_m = s.pose.position_m.y();
  r.z_m = s.pose.position_m.z();
  r.vx_mps = s.velocity_world.m_s.x();
  r.vy_mps = s.velocity_world.m_s.y();
  r.vz_mps = s.velocity_world.m_s.z();
  const Eigen::Matrix3d R = s.pose.attitude.toRotationMatrix();
  r.yaw_deg = std::atan2(R(1, 0), R(0, 0)) * kDeg;
  // z-y-x: the firmware's pit is the last turn, about body x; its rol the middle one, about y.
  r.rol_deg = std::asin(std::clamp(-R(2, 0), -1.0, 1.0)) * kDeg;
  r.pit_deg = std::atan2(R(2, 1), R(2, 2)) * kDeg;
  r.rate_x_dps = s.body_rate.rad_s.x() * kDeg;
  r.rate_y_dps = s.body_rate.rad_s.y() * kDeg;
  r.rate_z_dps = s.body_rate.rad_s.z() * kDeg;
  r.est_yaw_deg = e.yaw * kDeg;
  r.est_pit_deg = e.pit * kDeg;
  r.est_rol_deg = e.rol * kDeg;
  r.est_gyro_x_dps = e.gyro[0] * kDeg;
  r.est_gyro_y_dps = e.gyro[1] * kDeg;
  r.est_gyro_z_dps = e.gyro[2] * kDeg;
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
  r.pilot_throttle = pilot.sticks.throttle;
  r.pilot_yaw = pilot.sticks.yaw;
  r.pilot_pitch = pilot.sticks.pitch;
  r.pilot_roll = pilot.sticks.roll;
  r.switch_c = static_cast<int>(pilot.switches[2]);
  if (EscBank *escs = m.part<EscBank>()) {
    for (int i = 0; i < EscBank::kMotors; ++i) {
      r.motor_us[i] = escs->pulse_us(i);
      r.motor_cmd[i] = escs->command(i);
    }
  }
  r.armed = firmware_armed();
  const TimChannelView h = m.mcu().tim10().channel(1);
  r.heater_duty = h.output_enabled && h.counting && h.period_ns > 0
                      ? static_cast<double>(h.high_ns) / static_cast<double>(h.period_ns)
                      : 0.0;
  r.imu_temp_c = s.imu_temperature.celsius();
  r.on_ground = w.flight().vehicle().on_ground();
  return r;
}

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
  const std::pair<const char *, const std::optional<double> *> sticks[] = {
      {"throttle", &p.throttle}, {"yaw", &p.yaw}, {"pitch", &p.pitch}, {"roll", &p.roll}};
  for (const auto &[name, v] : sticks)
    if (*v) add(fmt::format("{} {:g}", name, **v));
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
  std::stable_sort(ev.begin(), ev.end(),
                   [](const ReportEvent &a, const ReportEvent &b) { return a.t_s < b.t_s; });
  return ev;
}

// The metadata file's name: the log's, with ".json" for its ".csv".
std::string metadata_path(const std::string &log) {
  const std::string csv = ".csv";
  if (log.size() > csv.size() && log.compare(log.size() - csv.size(), csv.size(), csv) == 0)
    return log.substr(0, log.size() - csv.size()) + ".json";
  return log + ".json";
}

}  // namespace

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

FlightResult run_flight(const FlightOptions &o) {
  const Scenario &sc = o.scenario;
  FlightResult res;
  const auto wall0 = std::chrono::steady_clock::now();

  MachineConfig config = machine::firmware_machine();
  if (!sc.outputs.vcd.empty()) record_pwm_outputs(config);
  configure_chips(config, sc);
  TimedWorld *world = nullptr;
  const FlightWorldConfig wc = world_config(sc);
  config.make_world = [&world, wc]() -> std::unique_ptr<World> {
    auto w = std::make_unique<TimedWorld>(wc);
    world = w.get();
    return w;
  };
  set_firmware_parameters(sc.firmware);
  Machine m(config);
  m.power_on();
  FirmwareEstimates est;
  // The firmware's IMU samples in the air, for the report's spectra: 512 samples (1.28 s at
  // 400 Hz) a segment.
  Spectra spectra(6, 512);
  bool in_air = false;
  std::uint64_t air_samples = 0, air_ns = 0, last_sample_ns = 0;
  est.on_sample = [&](const FirmwareEstimates &e) {
    const std::uint64_t now = m.core().now_ns();
    if (!in_air) {
      if (last_sample_ns) spectra.add_gap();
      last_sample_ns = 0;
      return;
    }
    if (last_sample_ns) air_ns += now - last_sample_ns;
    last_sample_ns = now;
    ++air_samples;
    const double v[6] = {e.gyro[0] * kDeg, e.gyro[1] * kDeg, e.gyro[2] * kDeg,
                         e.accl[0],        e.accl[1],        e.accl[2]};
    spectra.add(v);
  };
  observe_firmware(est);
  if (!sc.outputs.trace.empty()) {
    sim::rtos::trace_set_limit(o.trace_limit);
    sim::rtos::trace_enable(true);
  }
  std::unique_ptr<OutputFile> vcd;
  if (!sc.outputs.vcd.empty()) {
    vcd = std::make_unique<OutputFile>(sc.outputs.vcd);
    m.mcu().waves().stream_to(vcd->write_path());
  }

  std::unique_ptr<OutputFile> log;
  if (!sc.outputs.log.empty()) log = std::make_unique<OutputFile>(sc.outputs.log);
  RunHash hash;
  SummaryBuilder summary(&res.events);
  ExpectationCheck expect(sc.expectations);
  ReportSeries series;
  const std::string header = csv_header();
  hash.add(header);
  if (log) log->out() << header;

  std::string why;
  const bool closed = closed_loop_available(m.config(), &why);
  if (!closed) res.notes.push_back("no closed loop: " + why);
  bool pilot_missing = false, link_missing = false;
  std::set<std::string> fault_missing;  // chips whose faults found no model, told once each

  const std::uint64_t end = sc.duration_ns;
  const std::uint64_t period = sc.outputs.log_period_ns;
  const std::uint64_t chunk = std::min<std::uint64_t>(period, 5'000'000);
  const double period_s = static_cast<double>(period) / 1e9;
  std::uint64_t next_log = 0, next_progress = 1'000'000'000;
  std::size_t next_link = 0, next_fault = 0;
  PilotState applied;
  bool first_pilot = true;
  std::vector<LinkEvent> source_link;
  Ending ending = Ending::kRanToEnd;

  auto apply_link = [&](const LinkEvent &e, double at_s) {
    if (apply_link_event(m, e)) {
      res.events.add(at_s, "link",
                     e.kind == LinkEventKind::kCorruptNextByte
                         ? fmt::format("{} 0x{:02x}", link_event_name(e.kind), e.value)
                         : link_event_name(e.kind));
    } else if (!link_missing) {
      link_missing = true;
      res.notes.push_back("link events not applied: no receiver model in this build");
    }
  };

  for (;;) {
    const std::uint64_t now = m.core().now_ns();
    const double now_s = static_cast<double>(now) / 1e9;
    while (next_link < sc.link.size() && sc.link[next_link].at_ns <= now)
      apply_link(sc.link[next_link++], now_s);
    // A source's link events come after the scenario's of the same instant, as they would stand
    // in a scenario file that holds both.
    if (o.pilot_source) {
      source_link.clear();
      o.pilot_source->link_events(now, source_link);
      for (const LinkEvent &e : source_link)
        apply_link(e, now_s);
    }
    while (next_fault < sc.faults.size() && sc.faults[next_fault].at_ns <= now) {
      const FaultEvent &f = sc.faults[next_fault];
      const FaultApplied applied_fault = apply_fault(m, f);
      const std::string what = fmt::format("{} {} {}", f.chip, f.fault, f.on ? "on" : "off");
      if (applied_fault == FaultApplied::kActs) res.events.add(now_s, "fault", what);
      if (applied_fault == FaultApplied::kTooLate) {
        // Its own event, so that an expectation can state it.
        res.events.add(now_s, "fault_cannot_act", fmt::format("{} ({})", what, too_late_reason(f)));
        res.notes.push_back(fmt::format("{} {} at {:.3f} s cannot act: {}", f.chip, f.fault,
                                        static_cast<double>(f.at_ns) / 1e9, too_late_reason(f)));
      }
      if (applied_fault == FaultApplied::kNoModel) {
        if (fault_missing.insert(f.chip).second) {
          res.notes.push_back(fmt::format("faults on the {} not applied: no {} model in this build",
                                          f.chip, f.chip));
        }
      }
      ++next_fault;
    }
    const PilotState pilot = o.pilot_source ? o.pilot_source->pilot(now) : pilot_at(sc.pilot, now);
    if (first_pilot || !same(pilot, applied)) {
      if (!apply_pilot(m, pilot) && !pilot_missing) {
        pilot_missing = true;
        res.notes.push_back("pilot timeline not applied: no receiver model in this build");
      }
      applied = pilot;
      first_pilot = false;
    }
    std::optional<LogRow> row;
    if (now >= next_log) {
      row = make_row(m, *world, est, pilot);
      const std::string text = csv_row(*row);
      hash.add(text);
      if (log) log->out() << text;
      summary.add(*row, period_s);
      expect.add(*row, period_s);
      series.add(*row);
      in_air = !row->on_ground && row->fsm_state == 2;
      if (o.on_row) o.on_row(*row);
      next_log += period;
    }
    if (o.at_instant && !o.at_instant(now, row ? &*row : nullptr)) break;
    if (o.progress && now >= next_progress) {
      o.progress(now, end);
      next_progress += 1'000'000'000;
    }
    if (now >= end) break;
    // Link events and faults take effect at their own times, not at the next log row.
    std::uint64_t target = std::min({end, next_log, now + chunk});
    if (next_link < sc.link.size()) target = std::min(target, sc.link[next_link].at_ns);
    if (next_fault < sc.faults.size()) target = std::min(target, sc.faults[next_fault].at_ns);
    const Ending e = m.run_to(target);
    if (e != Ending::kRanToEnd && e != Ending::kConditionMet) {
      ending = e;
      break;
    }
  }

  res.ending = ending;
  res.detail = m.board().ending_detail();
  res.virtual_ns = m.core().now_ns();
  res.summary = summary.result();
  const auto &diag = m.mcu().diag();
  res.diagnostics.not_modelled = diag.count(DiagKind::kNotModelled);
  res.diagnostics.misuse = diag.count(DiagKind::kMisuse);
  for (const Diagnostic &d : diag.all())
    res.diagnostic_texts.push_back(fmt::format("{}: {}", diag_kind_name(d.kind), d.text));
  res.expectations = expect.finish(res.events, res.summary, res.diagnostics);
  res.hash = hash.hex();
  res.parameters = firmware_parameters_in_force();
  res.physics_s = world->host_s();
  report_board_state(m, res.board_lines);

  if (log) {
    try {
      log->commit();
      res.written.push_back("flight log:  " + sc.outputs.log);
    } catch (const std::exception &ex) {
      res.errors.push_back(ex.what());
    }
  }
  if (!sc.outputs.trace.empty()) {
    name_firmware_queues_in_trace();
    try {
      OutputFile trace(sc.outputs.trace);
      if (!sim::rtos::write_trace(trace.write_path()))
        throw std::runtime_error(
            fmt::format("writing the kernel trace {} failed", sc.outputs.trace));
      trace.commit();
      res.written.push_back("kernel trace: " + sc.outputs.trace);
    } catch (const std::exception &ex) {
      res.errors.push_back(ex.what());
    }
    if (const std::uint64_t dropped = sim::rtos::trace_dropped())
      res.notes.push_back(
          fmt::format("kernel trace cut at {} events to bound memory; {} later events not recorded",
                      o.trace_limit, dropped));
  }
  if (vcd) {
    try {
      m.mcu().waves().finish_stream(m.core().now_ns());
      vcd->commit();
      res.written.push_back("pin waveforms: " + sc.outputs.vcd);
    } catch (const std::exception &ex) {
      res.errors.push_back(ex.what());
    }
  }
  res.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  ReportInput in;
  in.title = fmt::format("Orvane flight: {}", sc.name);
  in.scenario_name = sc.name;
  in.scenario_source = sc.source;
  in.scenario_text = sc.text;
  in.build = build_id();
  in.run_hash = res.hash;
  in.seed = sc.seed;
  in.duration_s = static_cast<double>(sc.duration_ns) / 1e9;
  in.log_period_s = period_s;
  in.verdict =
      std::string(ending_name(res.ending)) + (res.detail.empty() ? "" : " (" + res.detail + ")");
  in.summary = summary_lines(res.summary);
  in.warnings = res.notes;
  in.events = report_events(sc, res.events, res.virtual_ns);
  for (const FirmwareSetting &p : res.parameters)
    in.parameters.push_back({p.name, fmt::format("{}", p.value)});
  for (const ExpectationResult &e : res.expectations)
    in.expectations.push_back({e.expectation.name, e.pass, e.measured});
  std::tie(in.mix_min, in.mix_max) = mixer_limits();
  {
    ReportSpectra &r = in.spectra;
    r.segments = spectra.segments();
    r.segment = spectra.segment_length();
    r.seconds = static_cast<double>(air_ns) / 1e9;
    r.sample_hz = air_ns > 0 ? static_cast<double>(air_samples - 1) / r.seconds : 400.0;
    const auto psd = spectra.psd(r.sample_hz);
    for (std::size_t k = 0; k <= r.segment / 2; ++k)
      r.hz.push_back(static_cast<double>(k) * r.sample_hz / static_cast<double>(r.segment));
    r.gyro.assign(psd.begin(), psd.begin() + 3);
    r.accl.assign(psd.begin() + 3, psd.end());
  }
  if (log) {
    const std::string meta = metadata_path(sc.outputs.log);
    try {
      write_metadata(meta, in, summary.result().rows);
      res.written.push_back("metadata:    " + meta);
      in.files.push_back({"metadata (JSON: scenario, columns, units, frames, events)", meta});
    } catch (const std::exception &ex) {
      res.errors.push_back(ex.what());
    }
  }
  if (!sc.outputs.log.empty())
    in.files.insert(in.files.begin(), {"flight log (CSV)", sc.outputs.log});
  if (!sc.outputs.trace.empty())
    in.files.push_back({"kernel trace (ui.perfetto.dev)", sc.outputs.trace});
  if (!sc.outputs.vcd.empty()) in.files.push_back({"pin waveforms (GTKWave)", sc.outputs.vcd});
  if (!sc.outputs.report.empty()) {
    try {
      write_report(sc.outputs.report, in, series);
      res.written.push_back("report:      " + sc.outputs.report);
    } catch (const std::exception &ex) {
      res.errors.push_back(ex.what());
    }
  }
  // The machine-readable results come last, so that they list every file the run wrote.
  auto write_text = [&res](const std::string &path, const std::string &label, auto make) {
    if (path.empty()) return;
    try {
      OutputFile f(path);
      f.out() << make();
      f.commit();
      res.written.push_back(label + path);
    } catch (const std::exception &ex) {
      res.errors.push_back(ex.what());
    }
  };
  write_text(sc.outputs.junit, "JUnit:       ", [&] { return junit_xml(sc, res); });
  write_text(sc.outputs.summary, "summary:     ", [&] { return summary_json(sc, res); });
  sim::rtos::observe_queue_puts(nullptr);
  return res;
}

}  // namespace sim::run
