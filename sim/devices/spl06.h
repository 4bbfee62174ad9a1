// Goertek SPL06-001 barometer on the bit-banged I2C bus (SDA PF0, SCL PF1, board pull-ups),
// 7-bit address 0x77 (SDO to VDDIO).
//
// The chip at the wire: a kit::I2cPinSlave decodes the pins into a kit::I2cRegisterSlave over the
// chip's register file (single reads and writes, and auto-increment bursts). Behaviour:
//  - Identity 0x0D reads 0x10 (product 1, revision 0).
//  - Start-up: after power-on and after a soft reset (0x09 in the low nibble of RESET 0x0C; bit 7,
//    the FIFO flush, is accepted and has nothing to flush) the chip is in standby; SENSOR_RDY
//    (MEAS_CFG bit 6) comes up 12 ms later, COEF_RDY (bit 7) 40 ms later. Until then the
//    coefficient block 0x10..0x21 reads zeros.
//  - Measurements: MEAS_CTRL 1 / 2 one pressure / temperature measurement, then standby; 5 / 6 / 7
//    continuous pressure / temperature / both at the rate of PRS_CFG / TMP_CFG bits 6..4. A
//    measurement takes 2 ms + 1.6 ms x oversampling; with both running the chip measures
//    temperature then pressure each cycle and a cycle lasts at least the two measurement times
//    (so rates the chip cannot keep, as 128/s at 8x, give back-to-back measurements). PRS_RDY /
//    TMP_RDY (bits 4 / 5) come up with each result and clear when its first byte is read.
//  - Results: the raw codes the chip's compensation turns into the physical pressure and
//    temperature, found by inverting that compensation with the chip's calibration set; the
//    scale is (2N - 1) x 2^19 for oversampling N, or (2N - 1) x 2^13 with the result-shift bit
//    of CFG_REG set (required above 8x). Pressure noise is Gaussian with the per-oversampling RMS
//    of the register-compatible DPS368 (2.5, 1.0, 0.5, 0.4, 0.35, 0.3, 0.2, 0.2 Pa), from a
//    seeded generator, and can be switched off.
//  - Truth: World::state().environment.pressure and air_temperature at the end of each
//    measurement.
// Misuse: the register file's own (unknown registers, writes to read-only ones) and the bus
// decoder's (SDA changing mid-byte, a clock above 3.4 MHz); reserved MEAS_CTRL codes 3 and 4; a
// measurement started before SENSOR_RDY; oversampling above 8x without the shift bit.
// Not modelled: the FIFO, interrupts on SDO, the internal (ASIC) temperature sensor, different
// background rates for pressure and temperature.
//
// Faults: kAbsent (no acknowledge), kWrongIdentity (0x0D reads 0xEF), kNeverReady (acknowledges
// and answers, but the ready bits never come up and the coefficients stay zero), kBusStuckLow
// (SDA held low), kNoAcknowledge (the address is acknowledged, no byte after it).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>

#include "sim/devices/kit/faults.h"
#include "sim/devices/kit/i2c_pin_slave.h"
#include "sim/devices/kit/i2c_register_slave.h"
#include "sim/devices/kit/register_file.h"
#include "sim/mcu/board.h"
#include "sim/mcu/event.h"

namespace sim {
class Mcu;
class World;  // sim/world/world.h: only a reference is kept here
}  // namespace sim

namespace sim::devices {

// The calibration coefficients as the compensation uses them.
struct Spl06Coefficients {
  int c0 = 0, c1 = 0;                               // 12-bit
  int c00 = 0, c10 = 0;                             // 20-bit
  int c01 = 0, c11 = 0, c20 = 0, c21 = 0, c30 = 0;  // 16-bit
};
using Spl06CalibrationBytes = std::array<std::uint8_t, 18>;  // registers 0x10..0x21

// A calibration image read from a real SPL06-001: c0 203, c1 -260, c00 81306, c10 -54476,
// c01 -3081, c11 1279, c20 -9638, c21 10, c30 -1253.
inline constexpr Spl06CalibrationBytes kSpl06Calibration = {0x0C, 0xBE, 0xFC, 0x13, 0xD9, 0xAF,
                                                            0x2B, 0x34, 0xF3, 0xF7, 0x04, 0xFF,
                                                            0xDA, 0x5A, 0x00, 0x0A, 0xFB, 0x1B};

Spl06Coefficients spl06_decode(const Spl06CalibrationBytes &bytes);
Spl06CalibrationBytes spl06_encode(const Spl06Coefficients &c);

// The chip's compensation and its inverse. `scaled` is raw / scale factor.
double spl06_temperature_c(const Spl06Coefficients &c, double t_scaled);
double spl06_pressure_pa(const Spl06Coefficients &c, double p_scaled, double t_scaled);
double spl06_temperature_scaled(const Spl06Coefficients &c, double celsius);
double spl06_pressure_scaled(const Spl06Coefficients &c, double pa, double t_scaled);
// Scale factor for oversampling code 0..7, with or without the result shift.
std::int32_t spl06_scale(unsigned code, bool shifted);
// Measurement time of oversampling code 0..7, in ns.
std::uint64_t spl06_measurement_ns(unsigned code);

// Standard atmosphere (barometric formula): pressure at `height_m` above sea level, in Pa.
double standard_pressure_at_height(double height_m);
// Test-facing: sets the air a sim::StaticWorld reports; false (and nothing changes) for any
// other world. For test code that cannot include the world's headers.
bool set_static_air_pressure(World &world, double pa);
bool set_static_air_temperature(World &world, double celsius);

struct Spl06Options {
  kit::I2cPins pins{PF(0), PF(1)};
  std::uint8_t address = 0x77;
  Spl06CalibrationBytes calibration = kSpl06Calibration;
  bool noise = true;
  std::uint64_t seed = 1;
  kit::DeviceFaults faults;
};

class Spl06 final : public BoardPart {
 public:
  Spl06(Mcu &mcu, const World &world, Spl06Options options);
  void power_on_reset() override;

  kit::DeviceFaults &faults() { return faults_; }
  // Its start-up is over: the sensor and its coefficients are ready (a soft reset starts it anew).
  bool started() const { return sensor_ready_ && coef_ready_; }
  kit::RegisterFile &registers() { return regs_; }
  const kit::I2cPinSlave &wire() const { return wire_; }
  Spl06Coefficients coefficients() const { return coefficients_; }
  void set_noise(bool on) { noise_ = on; }

  // Test-facing: the result registers hold these raw codes from the next measurement on instead
  // of the world's truth (nullopt: back to the truth).
  void force_raw(std::optional<std::int32_t> temperature, std::optional<std::int32_t> pressure);

  // ---- observation
  std::uint8_t meas_ctrl() const { return static_cast<std::uint8_t>(regs_.value(0x08) & 7u); }
  std::uint64_t pressure_results() const { return pressure_results_; }
  std::uint64_t temperature_results() const { return temperature_results_; }
  std::int32_t raw_pressure() const;
  std::int32_t raw_temperature() const;

 private:
  enum class Next : std::uint8_t { kNone, kTemperature, kPressure };
  void soft_reset();
  void start_up();
  std::uint8_t status(std::uint8_t stored);
  void mode_written(std::uint8_t mode);
  void measurement_done();
  void begin(Next what, std::uint64_t at_ns);
  void publish_temperature();
  void publish_pressure();
  unsigned prc(std::uint8_t cfg_reg) const { return regs_.value(cfg_reg) & 7u; }
  std::int32_t scale(bool pressure) const;
  double truth_t_scaled() const;
  void set24(std::uint8_t first, std::int32_t raw);

  Mcu &mcu_;
  const World &world_;
  Spl06Options options_;
  Spl06Coefficients coefficients_;
  kit::DeviceFaults faults_;
  kit::RegisterFile regs_;
  kit::I2cRegisterSlave i2c_;
  kit::I2cPinSlave wire_;
  Event sensor_ready_ev_, coef_ready_ev_, measure_ev_;
  std::mt19937_64 rng_;
  bool noise_ = true;
  bool sensor_ready_ = false, coef_ready_ = false, prs_ready_ = false, tmp_ready_ = false;
  Next next_ = Next::kNone;
  std::uint64_t cycle_start_ns_ = 0;
  std::optional<std::int32_t> forced_t_, forced_p_;
  std::uint64_t pressure_results_ = 0, temperature_results_ = 0;
};

}  // namespace sim::devices
