// The BMI088 on SPI1 and the heater under it.
#include "sim/devices/bmi088.h"
#include "sim/devices/heater.h"
#include "sim/run/machine.h"

namespace sim::run {

namespace {
constexpr std::uint64_t kImuSeedSalt = 0xB3108800u;  // keeps this chip's noise its own
}

devices::Bmi088 *add_imu(Machine &m, const ImuConfig &config) {
  if (!config.present) return nullptr;
  m.board().emplace_part<devices::Heater>(m.mcu(), m.world());
  auto &imu = m.board().emplace_part<devices::Bmi088>(m.mcu(), m.world(),
                                                      m.config().seed ^ kImuSeedSalt, config.noise);
  imu.accel_faults() = config.accel_faults;
  imu.gyro_faults() = config.gyro_faults;
  return &imu;
}

}  // namespace sim::run
