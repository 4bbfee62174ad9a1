// The flight run: the world side. What it learns of the firmware comes through firmware_probe.h,
// which names no firmware type, so this file needs none of the firmware's headers.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "sim/devices/esc.h"
#include "sim/run/firmware_machine.h"
#include "sim/run/firmware_probe.h"
#include "sim/run/flight.h"
#include "sim/run/report.h"
#include "sim/run/scenario_bindings.h"
#include "sim/run/scenario_world.h"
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
  if (EscBank *escs = m.escs()) {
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

}  // namespace

std::vector<std::string> check_outputs(const Scenario &sc) {
  return check_output_set({{"flight log", sc.outputs.log},
                           {"report", sc.outputs.report},
                           {"kernel trace", sc.outputs.trace},
                           {"pin waveforms", sc.outputs.vcd}});
}

FlightResult run_flight(const FlightOptions &o) {
  const Scenario &sc = o.scenario;
  FlightResult res;
  const auto wall0 = std::chrono::steady_clock::now();

  MachineConfig config = firmware_machine();
  if (!sc.outputs.vcd.empty()) record_pwm_outputs(config);
  configure_chips(config, sc);
  TimedWorld *world = nullptr;
  const FlightWorldConfig wc = world_config(sc);
  config.make_world = [&world, wc]() -> std::unique_ptr<World> {
    auto w = std::make_unique<TimedWorld>(wc);
    world = w.get();
    return w;
  };
  Machine m(config);
  m.power_on();
  FirmwareEstimates est;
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
  SummaryBuilder summary;
  ReportSeries series;
  const std::string header = csv_header();
  hash.add(header);
  if (log) log->out() << header;

  std::string why;
  const bool closed = closed_loop_available(m.config(), &why);
  if (!closed) res.notes.push_back("no closed loop: " + why);
  bool pilot_missing = false, link_missing = false;
  std::vector<bool> fault_missing(kFaultChips.size(), false);

  const std::uint64_t end = sc.duration_ns;
  const std::uint64_t period = sc.outputs.log_period_ns;
  const std::uint64_t chunk = std::min<std::uint64_t>(period, 5'000'000);
  const double period_s = static_cast<double>(period) / 1e9;
  std::uint64_t next_log = 0, next_progress = 1'000'000'000;
  std::size_t next_link = 0, next_fault = 0;
  PilotState applied;
  bool first_pilot = true;
  Ending ending = Ending::kRanToEnd;

  for (;;) {
    const std::uint64_t now = m.core().now_ns();
    while (next_link < sc.link.size() && sc.link[next_link].at_ns <= now) {
      if (!apply_link_event(m, sc.link[next_link]) && !link_missing) {
        link_missing = true;
        res.notes.push_back("link events not applied: no receiver model in this build");
      }
      ++next_link;
    }
    while (next_fault < sc.faults.size() && sc.faults[next_fault].at_ns <= now) {
      const FaultEvent &f = sc.faults[next_fault];
      const FaultApplied applied_fault = apply_fault(m, f);
      if (applied_fault == FaultApplied::kTooLate)
        res.notes.push_back(fmt::format("{} {} at {:.3f} s cannot act: {}", f.chip, f.fault,
                                        static_cast<double>(f.at_ns) / 1e9, too_late_reason(f)));
      if (applied_fault == FaultApplied::kNoModel) {
        const auto i = static_cast<std::size_t>(
            std::find(kFaultChips.begin(), kFaultChips.end(), f.chip) - kFaultChips.begin());
        if (!fault_missing[i]) {
          fault_missing[i] = true;
          res.notes.push_back(fmt::format("faults on the {} not applied: no {} model in this build",
                                          f.chip, f.chip));
        }
      }
      ++next_fault;
    }
    const PilotState pilot = pilot_at(sc.pilot, now);
    if (first_pilot || !same(pilot, applied)) {
      if (!apply_pilot(m, pilot) && !pilot_missing) {
        pilot_missing = true;
        res.notes.push_back("pilot timeline not applied: no receiver model in this build");
      }
      applied = pilot;
      first_pilot = false;
    }
    if (now >= next_log) {
      const LogRow row = make_row(m, *world, est, pilot);
      const std::string text = csv_row(row);
      hash.add(text);
      if (log) log->out() << text;
      summary.add(row, period_s);
      series.add(row);
      if (o.on_row) o.on_row(row);
      next_log += period;
    }
    if (o.progress && now >= next_progress) {
      o.progress(now, end);
      next_progress += 1'000'000'000;
    }
    if (now >= end) break;
    const std::uint64_t target = std::min({end, next_log, now + chunk});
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
  res.hash = hash.hex();
  res.physics_s = world->host_s();
  report_end_of_run(m, res.end_lines);

  if (log) {
    try {
      log->commit();
      res.written.push_back("flight log:  " + sc.outputs.log);
    } catch (const std::exception &ex) {
      res.errors.push_back(ex.what());
    }
  }
  if (!sc.outputs.trace.empty()) {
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
  if (!sc.outputs.report.empty()) {
    ReportText t;
    t.title = fmt::format("Orvane flight: {}", sc.name);
    t.scenario_source = sc.source;
    t.run_hash = res.hash;
    t.verdict =
        std::string(ending_name(res.ending)) + (res.detail.empty() ? "" : " (" + res.detail + ")");
    t.summary = summary_lines(res.summary);
    t.warnings = res.notes;
    t.files = res.written;
    try {
      write_report(sc.outputs.report, t, series, o.dygraphs_dir);
      res.written.push_back("report:      " + sc.outputs.report);
    } catch (const std::exception &ex) {
      res.errors.push_back(ex.what());
    }
  }
  sim::rtos::observe_queue_puts(nullptr);
  return res;
}

}  // namespace sim::run
