// The device kit: what every chip model on the board is built from.
//
//   RegisterFile      the chip's registers: name, address, reset value, access mode, writable bits,
//                     read/write hooks; reports misuse by itself; auto-increment bursts.
//   SpiRegisterSlave  "address byte with R/W bit, then data" over a RegisterFile on an SPI bus,
//                     with dummy bytes before read data, the chip's modes and maximum clock.
//   I2cRegisterSlave  7-bit address, register pointer, auto-increment over a RegisterFile.
//   DataReady         a sample clock at the output data rate driving the data-ready line
//                     (push-pull / open-drain, active high / low, pulse or latched).
//   DeviceFaults      the fault switches every chip has (absent, silent, wrong identity, ...).
//   WorldClock        steps the sim::World on the virtual clock; models read world.state().
//
// A model is a sim::BoardPart that owns these as members, declared in this order (faults before
// the parts that read them, registers before the bus adaptor), and reads physical truth from the
// world in SI units. A small chip, whole:
//
//   class Thermo final : public sim::BoardPart {
//    public:
//     Thermo(sim::Mcu &mcu, const sim::World &world)
//         : world_(world),
//           regs_(mcu.diag(), "THERMO",
//                 {{"ID", 0x00, 0x5A, kit::Access::kReadOnly},
//                  {"CONF", 0x10, 0x00, kit::Access::kReadWrite, 0x0F},
//                  {"TEMP_L", 0x20, 0x00, kit::Access::kReadOnly},
//                  {"TEMP_H", 0x21, 0x00, kit::Access::kReadOnly}},
//                 128),
//           spi_(mcu, {mcu.spi1(), sim::PA(4), sim::PB(4)}, regs_, faults_,
//                {.max_hz = 10'000'000, .read_dummy_bytes = 1}),
//           drdy_(mcu, "THERMO.drdy", faults_, {.pin = sim::PB(0), .pulse_ns = 50'000},
//                 [this] { sample(); }) {
//       regs_.on_read(0x00, [this](std::uint8_t id) { return faults_.identity(id); });
//       regs_.on_write(0x10, [this](std::uint8_t) { configure(); });
//     }
//     void power_on_reset() override { regs_.reset(); drdy_.stop(); }
//     kit::DeviceFaults &faults() { return faults_; }
//
//    private:
//     void configure() {                      // CONF bit 3 enables, bits 2..0 pick the rate
//       std::uint8_t c = regs_.value(0x10);
//       if (c & 0x08) drdy_.start(100.0 * (1 + (c & 7))); else drdy_.stop();
//     }
//     void sample() {                         // the chip's own conversion, from the truth
//       double c = world_.state().imu_temperature.celsius();
//       regs_.set_le16(0x20, static_cast<std::uint16_t>(std::lround(c * 16)));
//     }
//     const sim::World &world_;
//     kit::DeviceFaults faults_;
//     kit::RegisterFile regs_;
//     kit::SpiRegisterSlave spi_;
//     kit::DataReady drdy_;
//   };
//
// Where each thing goes: register addresses, reset values and timing come from the chip's data
// sheet, written again in the model (never taken from a firmware header). Misuse the chip would
// not accept goes to Diagnostics::misuse; a chip feature the model does not have to
// Diagnostics::not_modelled. Timing is in virtual nanoseconds (wire events), never core cycles.
// Chips that are not register-shaped implement sim::SpiSlave / sim::I2cSlave themselves, drive
// lines with sim::PinDriver, watch them with Gpio::watch, send serial frames with
// Usart::send_to_rx_at and read timer outputs with Tim::channel(), and still take DeviceFaults
// and DataReady from the kit.
#pragma once

#include "sim/devices/kit/data_ready.h"
#include "sim/devices/kit/faults.h"
#include "sim/devices/kit/i2c_register_slave.h"
#include "sim/devices/kit/register_file.h"
#include "sim/devices/kit/spi_register_slave.h"
#include "sim/devices/kit/world_clock.h"
#include "sim/world/world.h"
