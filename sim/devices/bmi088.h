// Bosch BMI088: an accelerometer and a gyroscope in one package, two SPI slaves on SPI1 (chip
// selects PA4 and PB0, data out on PB4) with one data-ready line each (accelerometer INT1 on
// PC4, gyroscope INT3 on PC5).
//
// What each chip does, from its data sheet:
//  - Identity 0x1E (accelerometer) and 0x0F (gyroscope) at register 0x00.
//  - Accelerometer: after power-on or a soft reset (0xB6 to 0x7E) it boots for 1 ms, answering
//    nothing, then listens on I2C until the first rising edge of its chip select, which switches it
//    to SPI for good (until the next reset); a read clocks one dummy byte before the data. It is in
//    suspend after reset and measures only once ACC_PWR_CTRL (0x7D) is 0x04 and ACC_PWR_CONF
//    (0x7C) is 0x00; ACC_CONF sets the output rate and filter, ACC_RANGE the range. The
//    temperature registers are refreshed every 1.28 s while it is powered.
//  - Gyroscope: answers and samples 30 ms after power-on or a soft reset (0xB6 to 0x14); no dummy
//    byte; GYRO_BANDWIDTH sets the output rate and filter (bit 7 reads 1), GYRO_RANGE the range;
//    suspend and deep suspend (GYRO_LPM1) stop the samples.
//  - Data-ready: a pulse per sample (the gyroscope's clears itself after 280..400 us; we take
//    340 us, and the same for the accelerometer, whose width the data sheet does not give) on the
//    pin the mapping registers route it to, with the electrics of the pin's configuration register
//    (push-pull or open-drain, active high or low); an accelerometer INT1 not set as an output is
//    released. The gyroscope also needs GYRO_INT_CTRL.data_en.
//  - A burst read sees one sample: a sample that falls inside a read is stored when the chip
//    select rises.
//  - Misuse reported: a byte clocked with no chip selected, a clock above 10 MHz or an SPI mode
//    other than 0 and 3, writes to read-only registers (by the register file), reserved range,
//    rate or bandwidth codes.
//
// Truth comes from the world at each sample: specific force (m/s^2) and body rate (rad/s) in body
// axes, which are the chip's axes (x forward, y left, z up), and the die temperature. The chip
// adds its bias (fixed per chip: zero-g offset, zero-rate offset, temperature offset) and white
// noise at the density of the data sheet over the configured filter bandwidth, all from one
// std::mt19937_64 seeded by the machine's seed, then quantises to its range. set_noise(false)
// removes both, so a reading is the exact quantised truth.
//
// Faults: each chip has its own DeviceFaults: kAbsent (no answer, line released), kWrongIdentity
// (identity with every bit flipped), kDataReadyStuck (samples go on, the line never pulses: set
// before start-up, the pulses never start; set while running, they stop), kSilent (no samples).
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "sim/devices/kit/data_ready.h"
#include "sim/devices/kit/faults.h"
#include "sim/devices/kit/register_file.h"
#include "sim/mcu/board.h"
#include "sim/mcu/event.h"
#include "sim/mcu/mcu.h"

namespace sim {
class World;
}

namespace sim::devices {

class Bmi088 final : public BoardPart {
 public:
  static constexpr Pin kAccelCs = PA(4);
  static constexpr Pin kGyroCs = PB(0);
  static constexpr Pin kMiso = PB(4);
  static constexpr Pin kAccelInt1 = PC(4);
  static constexpr Pin kGyroInt3 = PC(5);
  static constexpr std::uint64_t kPulseNs = 340'000;

  Bmi088(Mcu &mcu, const World &world, std::uint64_t seed, bool noise = true);
  ~Bmi088() override;
  void power_on_reset() override;

  kit::DeviceFaults &accel_faults();
  kit::DeviceFaults &gyro_faults();
  void set_noise(bool on);  // bias and noise; takes effect at the next sample
  bool noise() const { return noise_; }

  // ---- observation
  bool accel_on_spi() const;     // the interface switch has happened
  bool accel_measuring() const;  // powered and active
  bool gyro_measuring() const;   // started up and in normal mode
  double accel_rate_hz() const;  // configured output data rate
  double gyro_rate_hz() const;
  std::uint64_t accel_samples() const;
  std::uint64_t gyro_samples() const;
  kit::RegisterFile &accel_registers();
  kit::RegisterFile &gyro_registers();

  class Chip;  // one die: registers, bus port, data-ready line (bmi088.cpp)

 private:
  std::unique_ptr<Chip> accel_, gyro_;
  bool noise_;
};

}  // namespace sim::devices
