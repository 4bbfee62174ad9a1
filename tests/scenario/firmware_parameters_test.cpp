// Firmware parameters from a scenario: every name reaches its own field of the record the firmware
// reads (and no other), the attitude thread's gyroscope offsets and heater gains reach the driver
// and the heater's controller, and the summary lists what the run held.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "sim/record/parameter_table.h"
#include "sim/run/firmware_parameters.h"
#include "tests/scenario/run_support.h"

namespace {

namespace fs = std::filesystem;

TEST(FirmwareParameters, EachNameSetsItsOwnFieldOfTheTuningRecordAndNoOther) {
  sim::run::set_firmware_parameters({});
  std::map<std::string, double> built_in;
  for (const auto &p : sim::run::firmware_parameters_in_force())
    built_in[p.name] = p.value;
  // The attitude thread's records are read when it starts: before that only the tuning record.
  EXPECT_EQ(built_in.count("gyro_offset.x"), 0u);
  EXPECT_EQ(built_in.at("pid.rol_agl.k"), 0.0);
  EXPECT_EQ(built_in.at("ctrl_freq.att_omg"), 1000.0);
  EXPECT_EQ(built_in.at("expect_status_limit.rol_agl"), static_cast<double>(0.1745329f));
  for (const auto &[name, value] : built_in) {
    const auto *info = sim::run::find_firmware_parameter(name);
    ASSERT_NE(info, nullptr) << name;
    const double v = info->whole ? 4321 : 12.5;
    sim::run::set_firmware_parameters({{name, v}});
    for (const auto &p : sim::run::firmware_parameters_in_force())
      EXPECT_EQ(p.value, p.name == name ? v : built_in.at(p.name)) << "set " << name;
  }
  // A run puts the compiled-in values back under its own.
  sim::run::set_firmware_parameters({});
  for (const auto &p : sim::run::firmware_parameters_in_force())
    EXPECT_EQ(p.value, built_in.at(p.name)) << p.name;
}

struct Case {
  const char *what;
  std::string settings;
  double heater_k, gyro_offset_y;  // in force, as the summary gives them
  double heater_max_lo, heater_max_hi;
  double gyro_y_mean_lo, gyro_y_mean_hi;  // deg/s, the firmware's published rate at rest
};

TEST(FirmwareParameters, TheGyroscopeOffsetsAndHeaterGainsReachTheAttitudeThread) {
  const Case cases[] = {
      // At rest on the ground the published rate is the chip's offset less the compiled-in one.
      {"compiled in", "", 0.3, -0.00273479894, 0.99, 1.0, -3.0, 3.0},
      // No heater gain: no heat. 0.5 rad/s taken off every reading: -28.6 deg/s at rest.
      {"set", "--set firmware.heater_pid.k=0 --set firmware.gyro_offset.y=0.5", 0.0, 0.5, 0.0, 0.0,
       -31.0, -26.0},
  };
  for (const Case &c : cases) {
    const fs::path d = simtest::scratch_dir("fw_params");
    const auto r =
        simtest::orvane_sim("--duration 3.5 --report '' --log " + (d / "f.csv").string() +
                            " --summary " + (d / "s.json").string() + " " + c.settings);
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out;
    const std::string json = simtest::read_text(d / "s.json");
    auto in_force = [&json](const std::string &name) {
      const auto at = json.find("\"" + name + "\": ");
      return at == std::string::npos ? NAN : std::stod(json.substr(at + name.size() + 4));
    };
    EXPECT_NEAR(in_force("heater_pid.k"), c.heater_k, 1e-7) << c.what;
    EXPECT_NEAR(in_force("gyro_offset.y"), c.gyro_offset_y, 1e-9) << c.what;
    const auto log = simtest::run_command(
        "/usr/bin/python3 -c \"import pandas as p; d = p.read_csv('" + (d / "f.csv").string() +
        "'); a = d[d.t_s >= 3.2]; print(a.heater_duty.max(), a.est_gyro_y_dps.mean())\"");
    double heater = NAN, gyro = NAN;
    ASSERT_EQ(std::sscanf(log.out.c_str(), "%lf %lf", &heater, &gyro), 2) << log.out;
    EXPECT_GE(heater, c.heater_max_lo) << c.what;
    EXPECT_LE(heater, c.heater_max_hi) << c.what;
    EXPECT_GE(gyro, c.gyro_y_mean_lo) << c.what;
    EXPECT_LE(gyro, c.gyro_y_mean_hi) << c.what;
    fs::remove_all(d);
  }
}

}  // namespace
