// iSentek IST8310 three-axis magnetometer on I2C3 (7-bit address 0x0E, both address pins
// floating), with its reset input on PG6 and its data-ready output on PG3.
//
// What the chip does here:
//  - Registers: identity (0x00 = 0x10), STAT1 (DRDY, DOR), the six data registers X, Y, Z low
//    byte first, STAT2, CNTL1 (mode), CNTL2 (soft reset, data-ready polarity and enable), the
//    self-test and output-width controls, averaging and pulse-duration controls. The register
//    pointer auto-increments and survives a stop, so "write the pointer, stop, read" works.
//  - Modes in CNTL1: 0x0 stand-by; 0x1 single measurement (data after the measurement time, then
//    back to stand-by); 0x0B continuous measurement at 200 Hz. 0x0B is not in the public data
//    sheet: it is what the vendor's own example driver for this board writes, and is described
//    there as a 200 Hz output rate. It is the only source for the code, so the model follows it;
//    any other code is reported as not modelled and leaves the chip in stand-by.
//  - Measurement time: 6 ms with 16-sample averaging on an axis (also what caps the continuous
//    rate at about 166 Hz), 5 ms otherwise (the continuous mode's 200 Hz period); the data sheet
//    gives no figure per averaging setting.
//  - Data ready: STAT1.DRDY and, when CNTL2.DREN is set, the DRDY pin at the polarity of
//    CNTL2.DRP (push-pull; inactive level while enabled and nothing is pending, released while
//    disabled). Both stay set until a data register is read; a measurement that completes while
//    they are still set sets DOR as well.
//  - Reset: while RSTN (PG6) is low the chip is held in reset: registers at their reset values,
//    no acknowledge, no measurement, pin released. It has an internal pull-up on RSTN. After
//    power-on and after each rising edge it needs its power-on-reset time (data sheet: at most
//    50 ms; the model takes the maximum by default) before it answers.
//  - Field: the world's magnetic field in the body frame (tesla), or a test's own value; the chip
//    sits square on the board with its X forward and Y left, and its raw Z reads along body down
//    (its raw axes form a left-handed set). 0.3 uT per LSB (14-bit output) or 1320 LSB per gauss
//    per axis with CNTL3's 16-bit bits set; clamped at the data sheet's range. Noise: normal,
//    0.3 uT RMS per axis from a seeded generator, switchable off.
//  - Faults: kAbsent (no acknowledge, pin released), kWrongIdentity, kNoAcknowledge (data bytes
//    not acknowledged), kDataReadyStuck (the pin stays inactive; STAT1 still works), kSilent (no
//    measurement completes).
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "sim/devices/kit/faults.h"
#include "sim/devices/kit/i2c_register_slave.h"
#include "sim/devices/kit/register_file.h"
#include "sim/mcu/board.h"
#include "sim/mcu/event.h"
#include "sim/mcu/gpio.h"
#include "sim/mcu/mcu.h"

namespace sim {
class World;
}

namespace sim::devices {

struct Ist8310Options {
  std::uint64_t seed = 1;  // noise generator seed
  bool noise = true;
  std::uint64_t reset_ns = 50'000'000;  // power-on-reset time after RSTN rises / power-on
  kit::DeviceFaults faults;             // in effect from power-on
};

// A field vector in tesla, body frame (forward, left, up). Plain doubles so that firmware-aware
// test code, which cannot see the world's vector types, can set it.
struct FieldTesla {
  double x = 0, y = 0, z = 0;
};

class Ist8310 final : public BoardPart, public I2cSlave {
 public:
  static constexpr std::uint8_t kAddress = 0x0E;
  static constexpr Pin kResetPin = PG(6);
  static constexpr Pin kDataReadyPin = PG(3);

  Ist8310(Mcu &mcu, const World &world, Ist8310Options options = {});
  ~Ist8310() override;

  void power_on_reset() override;

  kit::DeviceFaults &faults() { return faults_; }
  kit::RegisterFile &registers() { return regs_; }

  // Test-facing truth: this field instead of the world's (until cleared).
  void set_field(FieldTesla field) { field_override_ = field; }
  void use_world_field() { field_override_.reset(); }
  void set_noise(bool on) { noise_ = on; }

  // ---- observation
  bool in_reset() const { return in_reset_; }
  bool ready() const { return ready_; }                       // out of reset and its start-up done
  std::uint64_t ready_at_ns() const { return ready_at_ns_; }  // when it last became ready
  std::uint64_t measurements() const { return measurements_; }
  bool data_ready() const;  // STAT1.DRDY
  bool continuous() const { return continuous_; }
  // Register writes that reached the chip over the bus, in order.
  struct Write {
    std::uint64_t ns;
    std::uint8_t reg, value;
  };
  const std::vector<Write> &writes() const { return writes_; }
  // Bus accesses refused because the chip was in reset or starting up.
  std::uint64_t refused_while_starting() const { return refused_; }
  // The data-register values for a field at a CNTL3 setting, without noise (tests' oracle).
  static void raw_for(FieldTesla field, std::uint8_t cntl3, std::int16_t out[3]);

  // ---- sim::I2cSlave (forwarded to the register adaptor while the chip is up)
  std::uint8_t i2c_address() const override { return kAddress; }
  std::uint32_t i2c_max_hz() const override { return 400'000; }
  bool i2c_start(bool read) override;
  bool i2c_write(std::uint8_t byte) override;
  std::uint8_t i2c_read() override;
  void i2c_stop() override;

 private:
  void reset_line(bool high);
  void registers_to_reset();
  void mode_written(std::uint8_t value);
  void control2_written(std::uint8_t value);
  void data_read();
  void measure();
  void schedule_continuous();
  std::uint64_t measurement_ns() const;
  void apply_pin();
  FieldTesla field_now() const;

  Mcu &mcu_;
  const World &world_;
  kit::DeviceFaults faults_;
  kit::RegisterFile regs_;
  kit::I2cRegisterSlave bus_;
  PinDriver drdy_pin_;
  Event startup_, single_, tick_;
  std::mt19937_64 rng_;
  bool noise_;
  std::uint64_t reset_ns_;
  std::optional<FieldTesla> field_override_;
  int watch_ = 0;
  bool in_reset_ = false;
  bool ready_ = false;
  bool continuous_ = false;
  bool talking_ = false;  // the current transaction was acknowledged
  std::uint64_t ready_at_ns_ = 0;
  std::uint64_t measurements_ = 0;
  std::uint64_t refused_ = 0;
  std::vector<Write> writes_;
  bool pointer_next_ = false;
  std::uint64_t cycle_start_ns_ = 0, cycle_index_ = 0;
};

}  // namespace sim::devices
