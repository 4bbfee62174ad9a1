// A made-up chip written with the device kit, to prove the kit on the simulated SPI1: a
// thermometer that reads the world's IMU temperature. Not a real part.
//
//   SPI modes 0 and 3, up to 10 MHz; first byte bit 7 = read, bits 6..0 = address; a read
//   answers one dummy byte before the data. Chip select PA4, data out on PB4.
//   0x00 ID      read-only   0x5A
//   0x10 CONF    read-write  bit 3 enables sampling, bits 2..0 = n: 25 Hz * 2^n; bits 7..4 read 0
//   0x20 TEMP_L  read-only   temperature in 1/128 degC, int16 little-endian
//   0x21 TEMP_H  read-only
//   0x7E CMD     write-only  0xB6: soft reset (registers to reset values, sampling stops)
//   Data-ready on PB0: push-pull, active high, a 20 us pulse per sample.
#pragma once

#include <cmath>
#include <cstdint>

#include "sim/devices/kit/kit.h"

namespace kit_example {

namespace kit = sim::kit;

class Thermo final : public sim::BoardPart {
 public:
  static constexpr std::uint8_t kId = 0x00, kConf = 0x10, kTempL = 0x20, kTempH = 0x21, kCmd = 0x7E;
  static constexpr std::uint8_t kIdentity = 0x5A;
  static constexpr sim::Pin kDataReadyPin = sim::PB(0);

  Thermo(sim::Mcu &mcu, const sim::World &world)
      : world_(world),
        regs_(mcu.diag(), "THERMO",
              {{"ID", kId, kIdentity, kit::Access::kReadOnly},
               {"CONF", kConf, 0x00, kit::Access::kReadWrite, 0x0F},
               {"TEMP_L", kTempL, 0x00, kit::Access::kReadOnly},
               {"TEMP_H", kTempH, 0x00, kit::Access::kReadOnly},
               {"CMD", kCmd, 0x00, kit::Access::kWriteOnly}},
              128),
        spi_(mcu, {mcu.spi1(), sim::PA(4), sim::PB(4)}, regs_, faults_,
             {.max_hz = 10'000'000, .read_dummy_bytes = 1}),
        drdy_(mcu, "THERMO.drdy", faults_, {.pin = kDataReadyPin, .pulse_ns = 20'000},
              [this] { sample(); }) {
    regs_.on_read(kId, [this](std::uint8_t id) { return faults_.identity(id); });
    regs_.on_write(kConf, [this](std::uint8_t) { configure(); });
    regs_.on_write(kCmd, [this](std::uint8_t v) {
      if (v == 0xB6) power_on_reset();
    });
  }

  void power_on_reset() override {
    regs_.reset();
    drdy_.stop();
  }

  kit::DeviceFaults &faults() { return faults_; }
  const kit::DataReady &data_ready() const { return drdy_; }

 private:
  void configure() {
    std::uint8_t c = regs_.value(kConf);
    double rate = 25.0 * static_cast<double>(1u << (c & 7u));
    if ((c & 0x08) == 0)
      drdy_.stop();
    else if (!drdy_.running())
      drdy_.start(rate);
    else if (rate != drdy_.rate_hz())
      drdy_.set_rate_hz(rate);  // the same rate leaves the sample cycle undisturbed
  }
  void sample() {
    double c = world_.state().imu_temperature.celsius();
    auto raw = static_cast<std::int16_t>(std::lround(c * 128.0));
    regs_.set_le16(kTempL, static_cast<std::uint16_t>(raw));
  }

  const sim::World &world_;
  kit::DeviceFaults faults_;
  kit::RegisterFile regs_;
  kit::SpiRegisterSlave spi_;
  kit::DataReady drdy_;
};

}  // namespace kit_example
