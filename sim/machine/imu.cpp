// The BMI088 on SPI1 and the heater under it.
#include "sim/devices/heater.h"
#include "sim/machine/machine.h"

namespace sim::machine {

namespace {
constexpr std::uint64_t kImuSeedSalt = 0xB3108800u;  // keeps this chip's noise its own
}

void add_imu(Machine &m) {
  const ImuConfig &c = m.config().imu;
  if (!c.present) return;
  m.board().emplace_part<devices::Heater>(m.mcu(), m.world());
  auto &imu = m.board().emplace_part<devices::Bmi088>(m.mcu(), m.world(),
                                                      m.config().seed ^ kImuSeedSalt, c.noise);
  imu.accel_faults() = c.accel_faults;
  imu.gyro_faults() = c.gyro_faults;
}

}  // namespace sim::machine
