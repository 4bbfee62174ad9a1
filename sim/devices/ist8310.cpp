/*
 * Models a magnetometer as a register file behind an I2C adaptor, driven by three events:
 * start-up, single measurement and the continuous cycle. Bus writes reach register hooks, which
 * start or cancel measurements; a finished measurement fills the data registers and raises
 * data-ready, and reading a data register drops it again. The data-ready pin is recomputed as a
 * whole by apply_pin() from registers, faults and reset state, so the handlers that change these
 * call it last.
 */
#include "sim/devices/ist8310.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "sim/world/world.h"

namespace sim::devices {

namespace {

// Register map (addresses and bits as the chip's drivers in the field use them).
constexpr std::uint8_t kWai = 0x00, kStat1 = 0x02, kDataXL = 0x03, kDataZH = 0x08, kStat2 = 0x09,
                       kCntl1 = 0x0A, kCntl2 = 0x0B, kStr = 0x0C, kCntl3 = 0x0D, kTempL = 0x1C,
                       kTempH = 0x1D, kTcCntl = 0x40, kAvgCntl = 0x41, kPdCntl = 0x42;
constexpr std::uint8_t kIdentity = 0x10;
constexpr std::uint8_t kStat1Drdy = 0x01, kStat1Dor = 0x02;
constexpr std::uint8_t kCntl2Srst = 0x01, kCntl2ActiveHigh = 0x04, kCntl2Enable = 0x08;
constexpr std::uint8_t kModeStandBy = 0x0, kModeSingle = 0x1, kModeContinuous200 = 0xB;

constexpr double kContinuousHz = 200.0;
constexpr std::uint64_t kMeasureNs = 5'000'000;
constexpr std::uint64_t kMeasure16xNs = 6'000'000;

constexpr double kTeslaPerLsb = 0.3e-6;             // 14-bit output
constexpr double kTeslaPerLsbWide = 1e-4 / 1320.0;  // 16-bit output: 1320 LSB per gauss
constexpr double kRangeXyTesla = 1600e-6, kRangeZTesla = 2500e-6;
constexpr double kNoiseTesla = 0.3e-6;

// Clamps twice because the physical range does not always fit the output: 2500 uT at 1320 LSB per
// gauss is 33000 counts, which the second clamp cuts to 32767 before the cast. At 0.3 uT per LSB,
// 1600 uT gives 5333.
std::int16_t to_raw(double tesla, double range, double per_lsb) {
  const double t = std::clamp(tesla, -range, range);
  const double lsb = std::clamp(std::round(t / per_lsb), -32768.0, 32767.0);
  return static_cast<std::int16_t>(lsb);
}

}  // namespace

Ist8310::Ist8310(Mcu &mcu, const World &world, Ist8310Options options)
    : mcu_(mcu),
      world_(world),
      regs_(mcu.diag(), "IST8310",
            {{"WAI", kWai, kIdentity, kit::Access::kReadOnly},
             {"STAT1", kStat1, 0x00, kit::Access::kReadOnly},
             {"DATAXL", 0x03, 0x00, kit::Access::kReadOnly},
             {"DATAXH", 0x04, 0x00, kit::Access::kReadOnly},
             {"DATAYL", 0x05, 0x00, kit::Access::kReadOnly},
             {"DATAYH", 0x06, 0x00, kit::Access::kReadOnly},
             {"DATAZL", 0x07, 0x00, kit::Access::kReadOnly},
             {"DATAZH", 0x08, 0x00, kit::Access::kReadOnly},
             {"STAT2", kStat2, 0x00, kit::Access::kReadOnly},
             {"CNTL1", kCntl1, 0x00, kit::Access::kReadWrite, 0x0F},
             {"CNTL2", kCntl2, 0x00, kit::Access::kReadWrite, 0x0D},
             {"STR", kStr, 0x00, kit::Access::kReadWrite, 0x40},
             {"CNTL3", kCntl3, 0x00, kit::Access::kReadWrite, 0x70},
             {"TEMPL", kTempL, 0x00, kit::Access::kReadOnly},
             {"TEMPH", kTempH, 0x00, kit::Access::kReadOnly},
             {"TCCNTL", kTcCntl, 0x00, kit::Access::kReadWrite},
             {"AVGCNTL", kAvgCntl, 0x00, kit::Access::kReadWrite, 0x3F},
             {"PDCNTL", kPdCntl, 0x00, kit::Access::kReadWrite, 0xC0}}),
      bus_(kAddress, regs_, faults_, 400'000),
      drdy_pin_(mcu, kDataReadyPin, PinDriver::Kind::kPushPull),
      startup_("IST8310.startup",
               [this] {
                 ready_ = true;
                 ready_at_ns_ = core().occurrence_ns();
                 apply_pin();
               }),
      single_("IST8310.single",
              [this] {
                regs_.set(kCntl1, kModeStandBy);  // back to stand-by once done
                measure();
              }),
      tick_("IST8310.sample",
            [this] {
              measure();
              schedule_continuous();
            }),
      rng_(options.seed),
      noise_(options.noise),
      reset_ns_(options.reset_ns) {
  faults_ = options.faults;
  regs_.on_read(kWai, [this](std::uint8_t id) { return faults_.identity(id); });
  // Any one of the six bytes clears the status, so a burst read drops data-ready at its first
  // byte. The hook returns the stored value unchanged.
  for (std::uint8_t a = kDataXL; a <= kDataZH; ++a)
    regs_.on_read(a, [this](std::uint8_t v) {
      data_read();
      return v;
    });
  regs_.on_write(kCntl1, [this](std::uint8_t v) { mode_written(v); });
  regs_.on_write(kCntl2, [this](std::uint8_t v) { control2_written(v); });
  regs_.on_write(kStr, [this](std::uint8_t v) {
    if (v & 0x40) mcu_.not_modelled("IST8310 self-test (STR bit 6)");
  });
  for (std::uint8_t a : {kTempL, kTempH})
    regs_.on_read(a, [this](std::uint8_t v) {
      mcu_.not_modelled("IST8310 temperature output");
      return v;
    });
  mcu_.i2c3().attach(*this);
  watch_ = mcu_.gpio().watch(kResetPin, [this](Pin, bool high) { reset_line(high); });
}

// The watch callback and the bus both refer to this object, so both links must go before it does.
Ist8310::~Ist8310() {
  mcu_.gpio().unwatch(watch_);
  mcu_.i2c3().detach(*this);
}

void Ist8310::power_on_reset() {
  // RSTN has a pull-up inside the chip: unconnected or released, the chip runs.
  mcu_.gpio().set_external_pull(kResetPin, Pull::kUp);
  registers_to_reset();
  writes_.clear();
  ready_ = false;
  startup_.cancel();
  // Read after the pull-up is set, so an undriven line counts as released. If the line is held
  // low, no start-up is scheduled here; the rising edge in reset_line() does it.
  in_reset_ = !mcu_.level(kResetPin);
  if (!in_reset_) startup_.at_ns(core().now_ns() + reset_ns_);
  apply_pin();
}

void Ist8310::registers_to_reset() {
  regs_.reset();
  bus_.reset();
  continuous_ = false;
  single_.cancel();
  tick_.cancel();
}

// Acts on changes only: a repeated high does not restart the start-up time. With the default 50
// ms, a rise at 10 ms makes the chip ready at 60 ms, unless a fall before then cancels it.
void Ist8310::reset_line(bool high) {
  if (!high) {
    if (in_reset_) return;
    in_reset_ = true;
    ready_ = false;
    startup_.cancel();
    registers_to_reset();
  } else {
    if (!in_reset_) return;
    in_reset_ = false;
    startup_.at_ns(core().occurrence_ns() + reset_ns_);
  }
  apply_pin();
}

bool Ist8310::data_ready() const {
  return (regs_.value(kStat1) & kStat1Drdy) != 0;
}

// Two 3-bit averaging fields share the register, and either one at 4 or more selects the longer
// time: 0x20 (fields 0 and 4) gives 6 ms, 0x1B (3 and 3) gives 5 ms.
std::uint64_t Ist8310::measurement_ns() const {
  const std::uint8_t avg = regs_.value(kAvgCntl);
  const bool sixteen = (avg & 0x07) >= 4 || ((avg >> 3) & 0x07) >= 4;
  return sixteen ? kMeasure16xNs : kMeasureNs;
}

// Each write first drops whatever was running, so writing the same mode again restarts its timing.
// A single measurement fixes its duration here; a later averaging change does not move it.
void Ist8310::mode_written(std::uint8_t value) {
  single_.cancel();
  tick_.cancel();
  continuous_ = false;
  const std::uint64_t now = core().occurrence_ns();
  switch (value & 0x0F) {
    case kModeStandBy:
      return;
    case kModeSingle:
      single_.at_ns(now + measurement_ns());
      return;
    case kModeContinuous200:
      continuous_ = true;
      cycle_start_ns_ = now;
      cycle_index_ = 0;
      schedule_continuous();
      return;
    default:
      mcu_.not_modelled(
          fmt::format("IST8310 CNTL1 mode 0x{:X} (the chip stays in stand-by)", value & 0x0F));
      return;
  }
}

void Ist8310::schedule_continuous() {
  if (!continuous_) return;
  // 16-sample averaging cannot keep up with 200 Hz: the measurement time sets the rate then.
  const double rate = std::min(kContinuousHz, 1e9 / static_cast<double>(measurement_ns()));
  // Due times are counted from the cycle start, so rounding does not accumulate: at 6 ms per
  // measurement, sample 3 falls 18 ms after the mode write.
  ++cycle_index_;
  tick_.at_ns(cycle_start_ns_ + static_cast<std::uint64_t>(
                                    std::llround(static_cast<double>(cycle_index_) * 1e9 / rate)));
}

// A soft reset leaves ready_ alone, so the chip keeps answering without a new start-up wait. The
// enable bit returns to 0 with the other registers, and apply_pin() then releases the pin.
void Ist8310::control2_written(std::uint8_t value) {
  if (value & kCntl2Srst) {
    // Soft reset: the power-on routine; the bit clears itself.
    registers_to_reset();
  }
  apply_pin();
}

void Ist8310::data_read() {
  regs_.set(kStat1, 0x00);
  apply_pin();
}

FieldTesla Ist8310::field_now() const {
  if (field_override_) return *field_override_;
  const auto b = world_.state().field_body().tesla;
  return {b.x(), b.y(), b.z()};
}

// CNTL3 bits 0x10, 0x20 and 0x40 select the wide output for X, Y and Z separately. A body-frame z
// of -30 uT reads +100 in the narrow output and +396 in the wide one.
void Ist8310::raw_for(FieldTesla f, std::uint8_t cntl3, std::int16_t out[3]) {
  auto per_lsb = [cntl3](int axis) {
    return (cntl3 & (0x10 << axis)) ? kTeslaPerLsbWide : kTeslaPerLsb;
  };
  out[0] = to_raw(f.x, kRangeXyTesla, per_lsb(0));
  out[1] = to_raw(f.y, kRangeXyTesla, per_lsb(1));
  out[2] = to_raw(-f.z, kRangeZTesla, per_lsb(2));  // raw Z reads along body down
}

void Ist8310::measure() {
  // Leaves old data and flags as they were. In continuous mode the tick still reschedules itself,
  // so samples resume once the fault is cleared.
  if (faults_.absent() || faults_.silent()) return;
  FieldTesla f = field_now();
  if (noise_) {
    std::normal_distribution<double> n(0.0, kNoiseTesla);
    f.x += n(rng_);
    f.y += n(rng_);
    f.z += n(rng_);
  }
  std::int16_t raw[3];
  raw_for(f, regs_.value(kCntl3), raw);
  for (int i = 0; i < 3; ++i)
    regs_.set_le16(static_cast<std::uint8_t>(kDataXL + 2 * i), static_cast<std::uint16_t>(raw[i]));
  const std::uint8_t stat = regs_.value(kStat1);
  // The overrun flag comes from the status before this sample: the first unread measurement gives
  // 0x01, the next 0x03.
  regs_.set(kStat1, static_cast<std::uint8_t>(kStat1Drdy | ((stat & kStat1Drdy) ? kStat1Dor : 0)));
  ++measurements_;
  apply_pin();
}

void Ist8310::apply_pin() {
  const std::uint8_t c2 = regs_.value(kCntl2);
  if (faults_.absent() || in_reset_ || !ready_ || !(c2 & kCntl2Enable)) {
    drdy_pin_.release();
    return;
  }
  const bool active = data_ready() && !faults_.has(kit::Fault::kDataReadyStuck);
  const bool active_high = (c2 & kCntl2ActiveHigh) != 0;
  // Pending with active high, or idle with active low, drives high; the other two cases drive low.
  drdy_pin_.set(active == active_high);
}

bool Ist8310::i2c_start(bool read) {
  talking_ = false;
  if (in_reset_ || !ready_) {
    // An absent chip is not counted: it would not have answered anyway.
    if (!faults_.absent()) ++refused_;
    return false;
  }
  talking_ = bus_.i2c_start(read);
  pointer_next_ = talking_ && !read;
  return talking_;
}

bool Ist8310::i2c_write(std::uint8_t byte) {
  const bool was_pointer = pointer_next_;
  // Taken before the byte is passed on, because the pointer auto-increments. Sending 0x0A then
  // 0x0B logs one write, value 0x0B to register 0x0A; the pointer byte itself is not logged. The
  // log stops growing at 100,000 entries.
  const std::uint8_t reg = bus_.pointer();
  const bool ack = bus_.i2c_write(byte);
  if (ack && !was_pointer && writes_.size() < 100'000)
    writes_.push_back({core().occurrence_ns(), reg, byte});
  pointer_next_ = false;
  return ack;
}

std::uint8_t Ist8310::i2c_read() {
  return bus_.i2c_read();
}

void Ist8310::i2c_stop() {
  bus_.i2c_stop();
  talking_ = false;
  apply_pin();  // an absent switch set since the last access lets the pin go
}

}  // namespace sim::devices
