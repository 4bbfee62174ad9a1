#include "sim/machine/chips.h"

#include "sim/machine/machine.h"

namespace sim::machine {

namespace {

// What each model honours: the IMU's two chips through their SPI slave and data-ready line and
// their identity register, the barometer through its I2C slave and pins, its identity and its
// start-up, the receiver at its frames. The magnetometer offers none: the firmware never reads
// it, so no fault of it could change a flight.
const std::vector<std::string> kImuFaults = {"absent", "silent", "wrong_identity",
                                             "data_ready_stuck"};

std::vector<ChipEntry> make_registry() {
  std::vector<ChipEntry> r;
  r.push_back({.name = "accelerometer",
               .faults = kImuFaults,
               .add = add_imu,
               .config_faults = [](MachineConfig &c) { return &c.imu.accel_faults; },
               .faults_of = [](Machine &m) -> kit::DeviceFaults * {
                 auto *imu = m.part<devices::Bmi088>();
                 return imu ? &imu->accel_faults() : nullptr;
               }});
  // In the accelerometer's package: fitted with it.
  r.push_back({.name = "gyroscope",
               .faults = kImuFaults,
               .config_faults = [](MachineConfig &c) { return &c.imu.gyro_faults; },
               .faults_of = [](Machine &m) -> kit::DeviceFaults * {
                 auto *imu = m.part<devices::Bmi088>();
                 return imu ? &imu->gyro_faults() : nullptr;
               }});
  r.push_back(
      {.name = "barometer",
       .faults = {"absent", "wrong_identity", "no_acknowledge", "never_ready", "bus_stuck_low"},
       .add = add_barometer,
       .config_faults = [](MachineConfig &c) { return &c.barometer.faults; },
       .faults_of = [](Machine &m) -> kit::DeviceFaults * {
         auto *baro = m.part<devices::Spl06>();
         return baro ? &baro->faults() : nullptr;
       },
       .started = [](Machine &m) { return m.part<devices::Spl06>()->started(); }});
  r.push_back({.name = "magnetometer",
               .faults = {},
               .add = add_magnetometer,
               .config_faults = [](MachineConfig &c) { return &c.magnetometer.faults; },
               .faults_of = [](Machine &m) -> kit::DeviceFaults * {
                 auto *mag = m.part<devices::Ist8310>();
                 return mag ? &mag->faults() : nullptr;
               }});
  r.push_back({.name = "receiver",
               .faults = {"absent", "silent", "offline_values", "frame_loss"},
               .add = add_receiver,
               .config_faults = [](MachineConfig &c) { return &c.receiver.faults; },
               .faults_of = [](Machine &m) -> kit::DeviceFaults * {
                 auto *rx = m.part<ReceiverModel>();
                 return rx ? &rx->faults() : nullptr;
               }});
  r.push_back(
      {.name = "led", .add = add_led, .describe = [](Machine &m, std::vector<std::string> &lines) {
         if (auto *led = m.part<devices::RgbLed>())
           for (devices::RgbLed::Colour c : devices::RgbLed::kColours)
             lines.push_back(led->describe(c));
       }});
  r.push_back({.name = "buzzer",
               .add = add_buzzer,
               .describe = [](Machine &m, std::vector<std::string> &lines) {
                 if (auto *buzzer = m.part<devices::Buzzer>()) lines.push_back(buzzer->describe());
               }});
  r.push_back({.name = "escs", .add = add_escs});
  return r;
}

}  // namespace

const std::vector<ChipEntry> &chip_registry() {
  static const std::vector<ChipEntry> kRegistry = make_registry();
  return kRegistry;
}

}  // namespace sim::machine
