// The faults each chip's model acts on in a flight, and the refusal of any other pair.
#include <fmt/core.h>

#include <algorithm>

#include "sim/run/scenario.h"

namespace sim::run {

const std::vector<std::string> &faults_offered(const std::string &chip) {
  // What each model honours: the IMU's two chips through their SPI slave and data-ready line and
  // their identity register, the barometer through its I2C slave and pins, its identity and its
  // start-up, the receiver at its frames.
  static const std::vector<std::string> kImu = {"absent", "silent", "wrong_identity",
                                                "data_ready_stuck"};
  static const std::vector<std::string> kBarometer = {"absent", "wrong_identity", "no_acknowledge",
                                                      "never_ready", "bus_stuck_low"};
  static const std::vector<std::string> kReceiver = {"absent", "silent", "offline_values",
                                                     "frame_loss"};
  static const std::vector<std::string> kNone;
  if (chip == "accelerometer" || chip == "gyroscope") return kImu;
  if (chip == "barometer") return kBarometer;
  if (chip == "receiver") return kReceiver;
  return kNone;
}

void check_faults_offered(const Scenario &sc) {
  for (const FaultEvent &f : sc.faults) {
    const std::vector<std::string> &offered = faults_offered(f.chip);
    if (std::find(offered.begin(), offered.end(), f.fault) != offered.end()) continue;
    std::string names;
    for (const std::string &n : offered)
      names += (names.empty() ? "" : ", ") + n;
    throw ScenarioError(
        offered.empty()
            ? fmt::format("{}:{}: fault: the {} offers no fault: the firmware never reads it",
                          sc.source, f.line, f.chip)
            : fmt::format("{}:{}: fault: the {} does not model '{}' (it offers {})", sc.source,
                          f.line, f.chip, f.fault, names));
  }
}

}  // namespace sim::run
