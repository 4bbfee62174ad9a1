/*
 * Simulates the BMI088 inertial sensor as two independent dies, an accelerometer and a gyroscope,
 * on one SPI bus with a chip select and a data-ready line each. Firmware writes land in a die's
 * register file, whose handlers start, stop or retune the data-ready generator. That generator
 * calls back for each sample: the die turns the world's state into register bytes, adds offset and
 * noise, and stages them until no read is under way. power_on_reset() has to run before use, as it
 * draws the offsets and starts the boot times.
 */
#include "sim/devices/bmi088.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "sim/devices/kit/spi_register_slave.h"
#include "sim/world/world.h"

namespace sim::devices {

namespace {

using kit::Access;

constexpr std::uint64_t kMsNs = 1'000'000;
constexpr std::uint32_t kMaxSpiHz = 10'000'000;
// Bit n stands for SPI mode n, so modes 0 and 3 give binary 1001.
constexpr unsigned kSpiModes = (1u << 0) | (1u << 3);
constexpr std::uint8_t kSoftResetCommand = 0xB6;

// Rounds to the nearest count and holds at the ends of the range: 40000 becomes 32767, where a
// plain cast would wrap to -25536.
std::int16_t saturate16(double counts) {
  return static_cast<std::int16_t>(std::clamp(std::lround(counts), -32768L, 32767L));
}

}  // namespace

// One die on the bus: the kit's framing (address byte with the read bit, dummy bytes for a read,
// then data by auto-increment) gated by the die's boot and interface, the clock and mode checks,
// the data-ready line and the sample that a burst must not see half of.
class Bmi088::Chip {
 public:
  // The lambdas lead to virtual methods of the derived die, so none may run before its constructor
  // has finished; here they are only installed.
  Chip(Mcu &mcu, const World &world, const char *name, Pin cs, Pin int_pin, unsigned dummy_bytes,
       std::initializer_list<kit::RegisterSpec> table, std::uint64_t seed)
      : mcu_(mcu),
        world_(world),
        seed_(seed),
        regs_(mcu.diag(), name, table, 128),
        drdy_(mcu, std::string(name) + ".drdy", faults_,
              {.pin = int_pin,
               .kind = PinDriver::Kind::kPushPull,
               .active_high = true,
               .pulse_ns = kPulseNs},
              [this] { take_sample(); }),
        // The dummy byte's content is not defined; the data sheet says to discard it.
        port_(mcu, {.bus = mcu.spi1(), .chip_select = cs, .miso = kMiso}, regs_, faults_,
              {.modes = kSpiModes,
               .max_hz = kMaxSpiHz,
               .read_dummy_bytes = dummy_bytes,
               .dummy_value = 0x00}) {
    // Passed as a question and not as a value, because the answer changes as the die boots, resets
    // and selects its interface.
    port_.answering([this] { return listening(); });
    port_.on_byte([this] { check_bus(); });
    // The end of a burst is the moment a held-back sample may reach the registers.
    port_.on_deselect([this] {
      on_rising_select();
      commit();
    });
  }
  virtual ~Chip() = default;
  Chip(const Chip &) = delete;
  Chip &operator=(const Chip &) = delete;

  virtual void power_on() = 0;

  kit::DeviceFaults &faults() { return faults_; }
  kit::RegisterFile &regs() { return regs_; }
  kit::DataReady &drdy() { return drdy_; }
  void set_noise(bool on) { noise_ = on; }

 protected:
  virtual bool listening() const = 0;  // booted and on the SPI interface
  // The accelerometer uses this edge to change over to SPI; the gyroscope keeps the empty default.
  virtual void on_rising_select() {}
  virtual void sample() = 0;  // fill pending() from the world

  // A register value of the sample being taken; stored at once unless a read is under way.
  void stage(std::uint8_t address, std::uint8_t value) { pending_.emplace_back(address, value); }
  // Low byte first, at the lower address: -2 is 0xFFFE and stages 0xFE, then 0xFF.
  void stage_le16(std::uint8_t low, std::int16_t v) {
    auto u = static_cast<std::uint16_t>(v);
    stage(low, static_cast<std::uint8_t>(u & 0xFFu));
    stage(static_cast<std::uint8_t>(low + 1), static_cast<std::uint8_t>(u >> 8));
  }
  // Stores the staged values in order and empties the list, so a deselect with no new sample
  // changes nothing.
  void commit() {
    for (const auto &[a, v] : pending_)
      regs_.set(a, v);
    pending_.clear();
  }
  // Restarts the random sequence, so each power-on repeats the same numbers. The two dies get the
  // same seed and need different salts, or their offsets and noise would be correlated.
  void reseed(std::uint64_t salt) { rng_.seed(seed_ ^ salt); }
  // Returns before drawing when noise is off or sigma is zero, so such calls do not advance the
  // sequence.
  double gauss(double sigma) {
    if (!noise_ || sigma == 0) return 0;
    return std::normal_distribution<double>(0.0, sigma)(rng_);
  }
  // A fixed per-chip offset: drawn at every power-on from the same seed, so it is the same each
  // time (applied only while noise is on).
  double offset(double sigma) { return std::normal_distribution<double>(0.0, sigma)(rng_); }
  bool noise_on() const { return noise_; }
  std::uint64_t now_ns() const { return core().occurrence_ns(); }
  void not_listening_yet() { port_.end_access(); }

  Mcu &mcu_;
  const World &world_;

 private:
  // Runs for each byte on the port, so the two flags limit each complaint to one per die; a
  // power-on does not clear them.
  void check_bus() {
    const Spi &spi = mcu_.spi1();
    if (!bad_clock_reported_ && spi.bit_rate() > kMaxSpiHz) {
      bad_clock_reported_ = true;
      mcu_.misuse(
          fmt::format("{}: SPI clock {} Hz above the chip's 10 MHz", regs_.chip(), spi.bit_rate()));
    }
    // Shifts the mode's bit down to bit 0: mode 1 gives 9 >> 1 = 4, whose low bit is clear, so it
    // is reported; mode 3 gives 1 and passes.
    if (!bad_mode_reported_ && ((kSpiModes >> spi.mode()) & 1u) == 0) {
      bad_mode_reported_ = true;
      mcu_.misuse(fmt::format("{}: SPI mode {} (the chip follows modes 0 and 3)", regs_.chip(),
                              spi.mode()));
    }
  }
  // Called by the data-ready generator. A staged sample that a long read has kept waiting is
  // replaced by the newer one, so the deselect stores only the latest.
  void take_sample() {
    pending_.clear();
    sample();
    if (!port_.selected()) commit();
  }

  std::uint64_t seed_;
  std::mt19937_64 rng_;
  bool noise_ = true;

 protected:
  // The order of these members matters: they are constructed as declared, and drdy_ and port_ are
  // given references to faults_, port_ also to regs_.
  kit::DeviceFaults faults_;
  kit::RegisterFile regs_;
  kit::DataReady drdy_;

 private:
  kit::SpiRegisterSlave port_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> pending_;
  bool bad_clock_reported_ = false, bad_mode_reported_ = false;
};

namespace {

// ---------------------------------------------------------------- accelerometer

class Accel final : public Bmi088::Chip {
 public:
  static constexpr std::uint8_t kChipId = 0x00, kErr = 0x02, kStatus = 0x03, kXLsb = 0x12,
                                kTime0 = 0x18, kIntStat1 = 0x1D, kTempMsb = 0x22, kTempLsb = 0x23,
                                kConf = 0x40, kRange = 0x41, kInt1IoConf = 0x53, kMap = 0x58,
                                kSelfTest = 0x6D, kPwrConf = 0x7C, kPwrCtrl = 0x7D,
                                kSoftReset = 0x7E;
  static constexpr std::uint8_t kIdentity = 0x1E;
  static constexpr std::uint64_t kBootNs = 1 * kMsNs;
  // The temperature registers follow their own, slower period, independent of the acceleration
  // rate.
  static constexpr std::uint64_t kTempPeriodNs = 1'280 * kMsNs;

  // The 1 after the pins is the number of dummy bytes: a read from this die delivers one byte to
  // discard before the data. The gyroscope passes 0.
  Accel(Mcu &mcu, const World &world, std::uint64_t seed)
      : Chip(mcu, world, "BMI088_ACC", Bmi088::kAccelCs, Bmi088::kAccelInt1, 1,
             {
                 {"ACC_CHIP_ID", kChipId, kIdentity, Access::kReadOnly},
                 {"ACC_ERR_REG", kErr, 0x00, Access::kReadOnly},
                 {"ACC_STATUS", kStatus, 0x10, Access::kReadOnly},
                 {"ACC_X_LSB", 0x12, 0x00, Access::kReadOnly},
                 {"ACC_X_MSB", 0x13, 0x00, Access::kReadOnly},
                 {"ACC_Y_LSB", 0x14, 0x00, Access::kReadOnly},
                 {"ACC_Y_MSB", 0x15, 0x00, Access::kReadOnly},
                 {"ACC_Z_LSB", 0x16, 0x00, Access::kReadOnly},
                 {"ACC_Z_MSB", 0x17, 0x00, Access::kReadOnly},
                 {"SENSORTIME_0", 0x18, 0x00, Access::kReadOnly},
                 {"SENSORTIME_1", 0x19, 0x00, Access::kReadOnly},
                 {"SENSORTIME_2", 0x1A, 0x00, Access::kReadOnly},
                 {"ACC_INT_STAT_1", kIntStat1, 0x00, Access::kReadClear},
                 // Reserved; a driver may read it to make the chip-select edge that selects SPI.
                 {"RESERVED_1E", 0x1E, 0x00, Access::kReadOnly},
                 {"TEMP_MSB", kTempMsb, 0x00, Access::kReadOnly},
                 {"TEMP_LSB", kTempLsb, 0x00, Access::kReadOnly},
                 {"FIFO_LENGTH_0", 0x24, 0x00, Access::kReadOnly},
                 {"FIFO_LENGTH_1", 0x25, 0x00, Access::kReadOnly},
                 {"FIFO_DATA", 0x26, 0x00, Access::kReadOnly},
                 {"ACC_CONF", kConf, 0xA8, Access::kReadWrite},
                 {"ACC_RANGE", kRange, 0x01, Access::kReadWrite, 0x03},
                 {"INT1_IO_CONF", kInt1IoConf, 0x00, Access::kReadWrite, 0x1E},
                 {"INT2_IO_CONF", 0x54, 0x00, Access::kReadWrite, 0x1E},
                 {"INT1_INT2_MAP_DATA", kMap, 0x00, Access::kReadWrite, 0x77},
                 {"ACC_SELF_TEST", kSelfTest, 0x00, Access::kReadWrite},
                 {"ACC_PWR_CONF", kPwrConf, 0x03, Access::kReadWrite},
                 {"ACC_PWR_CTRL", kPwrCtrl, 0x00, Access::kReadWrite},
                 {"ACC_SOFTRESET", kSoftReset, 0x00, Access::kWriteOnly},
             },
             seed) {
    regs_.on_read(kChipId, [this](std::uint8_t id) { return faults_.identity(id); });
    // Covers the six data bytes 0x12 to 0x17, so reading any one of them is enough. Only bit 7 of
    // the status goes: 0x90 becomes 0x10.
    for (std::uint8_t a = kXLsb; a < kXLsb + 6; ++a)
      regs_.on_read(a, [this](std::uint8_t v) {  // a data read clears the status flag
        regs_.set(kStatus, regs_.value(kStatus) & 0x7Fu);
        return v;
      });
    // The handlers that ignore their argument read the register back, so they rely on the new
    // value being stored before they are called.
    regs_.on_write(kConf, [this](std::uint8_t) { configure_rate(); });
    // Nothing to do at the write: sample() looks the range up afresh, so the new scale holds from
    // the next sample on.
    regs_.on_write(kRange, [](std::uint8_t) {});
    regs_.on_write(kInt1IoConf, [this](std::uint8_t) { configure_line(); });
    regs_.on_write(kMap, [this](std::uint8_t) { configure_line(); });
    regs_.on_write(kPwrConf, [this](std::uint8_t v) {
      // A reserved value is reported and still passed on to configure_power(), where it counts as
      // not powered because powered() compares with the exact values.
      if (v != 0x00 && v != 0x03)
        mcu_.misuse(fmt::format("BMI088_ACC: ACC_PWR_CONF 0x{:02X} is reserved", v));
      configure_power();
    });
    regs_.on_write(kPwrCtrl, [this](std::uint8_t v) {
      if (v != 0x00 && v != 0x04)
        mcu_.misuse(fmt::format("BMI088_ACC: ACC_PWR_CTRL 0x{:02X} is reserved", v));
      configure_power();
    });
    regs_.on_write(kSelfTest, [this](std::uint8_t v) {
      if (v != 0x00) mcu_.not_modelled("BMI088_ACC: self test");
    });
    regs_.on_write(kSoftReset, [this](std::uint8_t v) {
      if (v == kSoftResetCommand)
        soft_reset();
      else if (v == 0xB0)
        mcu_.not_modelled("BMI088_ACC: FIFO");
    });
  }

  // Reseeding must come before the offsets are drawn, or they would differ from one power-on to
  // the next. They are drawn even with noise off, so that switching it on later finds them in
  // place. A soft reset alone leaves them as they are.
  void power_on() override {
    reseed(0xACCE1u);
    bias_ = {offset(kZeroGOffsetG), offset(kZeroGOffsetG), offset(kZeroGOffsetG)};
    temp_bias_ = offset(kTempOffsetK);
    soft_reset();
  }

  bool on_spi() const { return spi_; }
  // Goes by the power registers and the boot time, whereas the gyroscope's counterpart asks
  // whether the data-ready generator runs.
  bool measuring() const { return powered(); }
  double rate_hz() const { return odr_hz(regs_.value(kConf) & 0x0Fu); }

 private:
  // Data sheet typical figures: zero-g offset 20 mg, temperature offset error 1 K, noise density
  // 160 ug/sqrt(Hz) on x and y, 190 on z.
  static constexpr double kZeroGOffsetG = 0.020;
  static constexpr double kTempOffsetK = 1.0;
  static constexpr std::array<double, 3> kNoiseDensityG = {160e-6, 160e-6, 190e-6};

  // Each code step doubles the rate: 5 gives 12.5 Hz, 8 gives 100 Hz, 12 gives 1600 Hz.
  static double odr_hz(unsigned code) { return 12.5 * std::ldexp(1.0, static_cast<int>(code) - 5); }
  // Low nibble is the rate, high nibble the filter. The reset value 0xA8 passes with 8 and 0x0A;
  // 0x28 fails on its filter nibble.
  static bool valid_conf(std::uint8_t c) {
    unsigned odr = c & 0x0Fu, bwp = c >> 4;
    return odr >= 0x05 && odr <= 0x0C && bwp >= 0x08 && bwp <= 0x0A;
  }
  double bandwidth_hz() const {
    static constexpr double kNormal[] = {5, 10, 20, 40, 80, 145, 230, 280};  // ODR 12.5..1600
    std::uint8_t c = regs_.value(kConf);
    // configure_rate() leaves a rejected value in the register, so the clamp keeps its rate code
    // within the table. For 0xA8 the index is 3 and the result 40 Hz; 0x98 gives 20 Hz and 0x88
    // gives 10 Hz.
    double bw = kNormal[std::clamp((c & 0x0F) - 5, 0, 7)];
    return bw / std::ldexp(1.0, 0x0A - (c >> 4));  // OSR2 halves, OSR4 quarters it
  }
  bool powered() const {
    return regs_.value(kPwrCtrl) == 0x04 && regs_.value(kPwrConf) == 0x00 && booted();
  }
  bool booted() const { return core().now_ns() >= boot_until_ns_; }
  bool listening() const override { return booted() && spi_; }
  // An edge during the boot time does not count: the driver has to make another one after the
  // first millisecond before the die answers on SPI.
  void on_rising_select() override {
    if (booted()) spi_ = true;
  }

  // The registers are restored first because configure_line() reads them back; with INT1_IO_CONF
  // at 0x00 it releases the line. Clearing next_temp_ns_ makes the first sample after the reset
  // refresh the temperature.
  void soft_reset() {
    regs_.reset();
    drdy_.stop();
    configure_line();
    spi_ = false;  // back on I2C until the next rising chip-select edge
    boot_until_ns_ = core().now_ns() + kBootNs;
    next_temp_ns_ = 0;
    not_listening_yet();
  }
  // A bad value sets the error register and leaves a running generator at its old rate. A good one
  // clears the error and retunes the generator if it runs; otherwise configure_power() picks the
  // rate up when it starts it.
  void configure_rate() {
    std::uint8_t c = regs_.value(kConf);
    if (!valid_conf(c)) {
      regs_.set(kErr, static_cast<std::uint8_t>(1u << 2));  // error_code 1: bad ACC_CONF
      mcu_.misuse(fmt::format("BMI088_ACC: ACC_CONF 0x{:02X} is not a valid rate and filter", c));
      return;
    }
    regs_.set(kErr, 0x00);
    if (drdy_.running()) drdy_.set_rate_hz(rate_hz());
  }
  // Called on a write to either power register, so the two may come in any order. A generator
  // already running is left alone, so that repeating a write does not restart it.
  void configure_power() {
    if (powered() && !drdy_.running() && valid_conf(regs_.value(kConf))) {
      next_temp_ns_ = 0;
      drdy_.start(rate_hz());
    } else if (!powered() && drdy_.running()) {
      drdy_.stop();
    }
  }
  // Bit 3 enables the output, bit 2 selects open drain and bit 1 active high. With 0x0A the line
  // is a push-pull, active-high output, and bit 2 of the map register must also be set for
  // data-ready to reach it.
  void configure_line() {
    std::uint8_t io = regs_.value(kInt1IoConf);
    bool output = (io & 0x08) != 0;
    if (!output) {
      drdy_.set_electrics(PinDriver::Kind::kOpenDrain, false);  // inactive = released
      drdy_.set_gated(true);
      return;
    }
    drdy_.set_electrics((io & 0x04) ? PinDriver::Kind::kOpenDrain : PinDriver::Kind::kPushPull,
                        (io & 0x02) != 0);
    drdy_.set_gated((regs_.value(kMap) & 0x04) == 0);
  }

  void sample() override {
    const WorldState &s = world_.state();
    const unsigned range = regs_.value(kRange) & 0x03u;
    // The full scale is 3 g times two to the power of the range code: the reset value 1 gives 6 g
    // and about 5461 counts per g, code 3 gives 24 g.
    const double lsb_per_g = 32768.0 / (1.5 * std::ldexp(1.0, static_cast<int>(range) + 1));
    const double bw = bandwidth_hz();
    for (int i = 0; i < 3; ++i) {
      double g = s.specific_force_body.m_s2[i] / kStandardGravity;
      if (noise_on()) g += bias_[static_cast<std::size_t>(i)];
      // Density times the square root of the bandwidth gives the standard deviation: at 40 Hz,
      // 160e-6 * 6.32 is about 1 mg.
      g += gauss(kNoiseDensityG[static_cast<std::size_t>(i)] * std::sqrt(bw));
      stage_le16(static_cast<std::uint8_t>(kXLsb + 2 * i), saturate16(g * lsb_per_g));
    }
    const std::uint64_t t = now_ns();
    // One tick is 39.0625 us and the counter has 24 bits, so it wraps after about 655 s. At 1 s it
    // is 25600, or 0x6400, staged as 0x00, 0x64, 0x00.
    const auto ticks = static_cast<std::uint32_t>(static_cast<double>(t) / 39'062.5) & 0xFFFFFFu;
    stage(kTime0, static_cast<std::uint8_t>(ticks));
    stage(kTime0 + 1, static_cast<std::uint8_t>(ticks >> 8));
    stage(kTime0 + 2, static_cast<std::uint8_t>(ticks >> 16));
    // The period is checked only when a sample is taken, so with the generator stopped the
    // temperature stands still too.
    if (t >= next_temp_ns_) {
      next_temp_ns_ = t + kTempPeriodNs;
      double c = s.imu_temperature.celsius() + (noise_on() ? temp_bias_ : 0.0);
      // An 11-bit signed value in steps of 0.125 K from 23 degrees, upper eight bits in the first
      // register and lower three at the top of the second. 25.5 degrees gives 20, stored as 0x02
      // and 0x80. The clamp holds it within 127 K either side.
      long raw = std::clamp(std::lround((c - 23.0) / 0.125), -1016L, 1016L);
      stage(kTempMsb, static_cast<std::uint8_t>((raw >> 3) & 0xFF));
      stage(kTempLsb, static_cast<std::uint8_t>((raw & 0x07) << 5));
    }
    regs_.set(kStatus, regs_.value(kStatus) | 0x80u);
    regs_.set(kIntStat1, 0x80);
  }

  bool spi_ = false;
  std::uint64_t boot_until_ns_ = 0;
  std::uint64_t next_temp_ns_ = 0;
  std::array<double, 3> bias_{};
  double temp_bias_ = 0;
};

// ---------------------------------------------------------------- gyroscope

class Gyro final : public Bmi088::Chip {
 public:
  static constexpr std::uint8_t kChipId = 0x00, kXLsb = 0x02, kIntStat1 = 0x0A, kRange = 0x0F,
                                kBandwidth = 0x10, kLpm1 = 0x11, kSoftReset = 0x14, kIntCtrl = 0x15,
                                kIoConf = 0x16, kIoMap = 0x18, kSelfTest = 0x3C;
  static constexpr std::uint8_t kIdentity = 0x0F;
  static constexpr std::uint64_t kStartUpNs = 30 * kMsNs;  // power-on, soft reset, wake-up

  Gyro(Mcu &mcu, const World &world, std::uint64_t seed)
      : Chip(mcu, world, "BMI088_GYRO", Bmi088::kGyroCs, Bmi088::kGyroInt3, 0,
             {
                 {"GYRO_CHIP_ID", kChipId, kIdentity, Access::kReadOnly},
                 {"RATE_X_LSB", 0x02, 0x00, Access::kReadOnly},
                 {"RATE_X_MSB", 0x03, 0x00, Access::kReadOnly},
                 {"RATE_Y_LSB", 0x04, 0x00, Access::kReadOnly},
                 {"RATE_Y_MSB", 0x05, 0x00, Access::kReadOnly},
                 {"RATE_Z_LSB", 0x06, 0x00, Access::kReadOnly},
                 {"RATE_Z_MSB", 0x07, 0x00, Access::kReadOnly},
                 {"GYRO_INT_STAT_1", kIntStat1, 0x00, Access::kReadOnly},
                 {"GYRO_RANGE", kRange, 0x00, Access::kReadWrite},
                 {"GYRO_BANDWIDTH", kBandwidth, 0x80, Access::kReadWrite, 0x7F},
                 {"GYRO_LPM1", kLpm1, 0x00, Access::kReadWrite},
                 {"GYRO_SOFTRESET", kSoftReset, 0x00, Access::kWriteOnly},
                 {"GYRO_INT_CTRL", kIntCtrl, 0x00, Access::kReadWrite, 0xC0},
                 {"INT3_INT4_IO_CONF", kIoConf, 0x0F, Access::kReadWrite, 0x0F},
                 {"INT3_INT4_IO_MAP", kIoMap, 0x00, Access::kReadWrite, 0xA5},
                 {"GYRO_SELF_TEST", kSelfTest, 0x00, Access::kReadWrite, 0x01},
             },
             seed),
        start_up_("BMI088_GYRO.start_up", [this] { started(); }) {
    regs_.on_read(kChipId, [this](std::uint8_t id) { return faults_.identity(id); });
    // The stored flag is not touched; it is masked out of the value returned once the pulse time
    // since the last sample has passed, which saves an event per sample.
    regs_.on_read(kIntStat1, [this](std::uint8_t v) {
      // The data-ready flag clears itself with the end of the pulse.
      if (now_ns() >= last_sample_ns_ + Bmi088::kPulseNs) v &= 0x7F;
      return v;
    });
    regs_.on_write(kRange, [this](std::uint8_t v) {
      if (v > 0x04) mcu_.misuse(fmt::format("BMI088_GYRO: GYRO_RANGE 0x{:02X} is reserved", v));
    });
    regs_.on_write(kBandwidth, [this](std::uint8_t v) {
      // Bit 7 is ignored because the register's reset value, 0x80, already has it set. A reserved
      // setting leaves the running rate alone.
      if ((v & 0x7F) > 0x07) {
        mcu_.misuse(fmt::format("BMI088_GYRO: GYRO_BANDWIDTH 0x{:02X} is reserved", v));
        return;
      }
      if (drdy_.running()) drdy_.set_rate_hz(rate_hz());
    });
    // Waking takes the full start-up time and ends in started(); a write of 0x00 while sampling
    // changes nothing. Going to sleep also cancels a wake-up still pending, which would otherwise
    // fire later. The registers go on answering, since ready_ stays true.
    regs_.on_write(kLpm1, [this](std::uint8_t v) {
      if (v == 0x00) {
        if (!drdy_.running()) start_up_.in_ns(kStartUpNs);
      } else if (v == 0x80 || v == 0x20) {
        start_up_.cancel();
        drdy_.stop();
      } else {
        mcu_.misuse(fmt::format("BMI088_GYRO: GYRO_LPM1 0x{:02X} is reserved", v));
      }
    });
    regs_.on_write(kIntCtrl, [this](std::uint8_t) { configure_line(); });
    regs_.on_write(kIoConf, [this](std::uint8_t) { configure_line(); });
    regs_.on_write(kIoMap, [this](std::uint8_t) { configure_line(); });
    regs_.on_write(kSelfTest, [this](std::uint8_t v) {
      if (v & 0x01) mcu_.not_modelled("BMI088_GYRO: built-in self test");
    });
    regs_.on_write(kSoftReset, [this](std::uint8_t v) {
      if (v == kSoftResetCommand) soft_reset();
    });
  }

  void power_on() override {
    reseed(0x6E50u);
    bias_ = {offset(kZeroRateOffsetDps), offset(kZeroRateOffsetDps), offset(kZeroRateOffsetDps)};
    soft_reset();
  }

  // False through the 30 ms after a reset or wake-up, because the generator starts only at their
  // end.
  bool measuring() const { return drdy_.running(); }
  // The mask keeps the index within the eight entries. The reset value 0x80 gives code 0, so 2000
  // Hz with 532 Hz bandwidth; code 2 gives 1000 Hz with 116 Hz.
  double rate_hz() const {
    static constexpr double kOdr[] = {2000, 2000, 1000, 400, 200, 100, 200, 100};
    return kOdr[regs_.value(kBandwidth) & 0x07];
  }

 private:
  // Data sheet typical figures: zero-rate offset 1 deg/s, noise density 0.014 deg/s/sqrt(Hz).
  static constexpr double kZeroRateOffsetDps = 1.0;
  static constexpr double kNoiseDensityDps = 0.014;

  double bandwidth_hz() const {
    static constexpr double kBw[] = {532, 230, 116, 47, 23, 12, 64, 32};
    return kBw[regs_.value(kBandwidth) & 0x07];
  }
  bool listening() const override { return ready_; }
  // Uses an event where the accelerometer compares times, because this die has to begin sampling
  // by itself when the time is up.
  void soft_reset() {
    regs_.reset();
    drdy_.stop();
    configure_line();
    ready_ = false;
    not_listening_yet();
    start_up_.in_ns(kStartUpNs);
  }
  // Ends both a reset and a wake-up. After a reset the power mode reads 0x00, so sampling begins
  // without a command, unlike the accelerometer, which waits for its power registers.
  void started() {
    ready_ = true;
    if (regs_.value(kLpm1) == 0x00 && !drdy_.running()) drdy_.start(rate_hz());
  }
  // Bit 1 selects open drain and bit 0 active high, so the reset value 0x0F means both. The line
  // stays gated until data-ready is enabled in the control register and also mapped to the pin.
  void configure_line() {
    std::uint8_t io = regs_.value(kIoConf);
    drdy_.set_electrics((io & 0x02) ? PinDriver::Kind::kOpenDrain : PinDriver::Kind::kPushPull,
                        (io & 0x01) != 0);
    drdy_.set_gated(!((regs_.value(kIntCtrl) & 0x80) && (regs_.value(kIoMap) & 0x01)));
  }
  void sample() override {
    const WorldState &s = world_.state();
    // Code 0 gives 16.384 counts per deg/s, a full scale of 2000; each step halves the range, down
    // to 125 at code 4. Reserved codes 5 to 7 are treated as 4.
    const double lsb_per_dps = 16.384 * std::ldexp(1.0, std::min(regs_.value(kRange) & 7, 4));
    const double sigma = kNoiseDensityDps * std::sqrt(bandwidth_hz());
    for (int i = 0; i < 3; ++i) {
      double dps = s.body_rate.rad_s[i] * 180.0 / std::numbers::pi;
      if (noise_on()) dps += bias_[static_cast<std::size_t>(i)];
      dps += gauss(sigma);
      stage_le16(static_cast<std::uint8_t>(kXLsb + 2 * i), saturate16(dps * lsb_per_dps));
    }
    // The read handler of the interrupt status measures the pulse from this time.
    last_sample_ns_ = now_ns();
    regs_.set(kIntStat1, regs_.value(kIntStat1) | 0x80u);
  }

  Event start_up_;
  bool ready_ = false;
  std::uint64_t last_sample_ns_ = 0;
  std::array<double, 3> bias_{};
};

// The cast is unchecked: it holds only because the Bmi088 constructor puts an Accel in accel_ and
// a Gyro in gyro_. Passing the other die would be undefined behaviour.
Accel &as_accel(Bmi088::Chip &c) {
  return static_cast<Accel &>(c);
}
Gyro &as_gyro(Bmi088::Chip &c) {
  return static_cast<Gyro &>(c);
}

}  // namespace

// ---------------------------------------------------------------- the package

Bmi088::Bmi088(Mcu &mcu, const World &world, std::uint64_t seed, bool noise)
    : accel_(std::make_unique<Accel>(mcu, world, seed)),
      gyro_(std::make_unique<Gyro>(mcu, world, seed)),
      noise_(noise) {
  // Each die starts with noise on, so the caller's choice has to be passed down to both.
  set_noise(noise);
}

Bmi088::~Bmi088() = default;

// The constructor does not do this, so the owner must. Until then the offsets are zero and the
// gyroscope does not answer.
void Bmi088::power_on_reset() {
  accel_->power_on();
  gyro_->power_on();
}

kit::DeviceFaults &Bmi088::accel_faults() {
  return accel_->faults();
}
kit::DeviceFaults &Bmi088::gyro_faults() {
  return gyro_->faults();
}
// Takes effect with the next sample; the registers keep the values they hold.
void Bmi088::set_noise(bool on) {
  noise_ = on;
  accel_->set_noise(on);
  gyro_->set_noise(on);
}
bool Bmi088::accel_on_spi() const {
  return as_accel(*accel_).on_spi();
}
bool Bmi088::accel_measuring() const {
  return as_accel(*accel_).measuring();
}
bool Bmi088::gyro_measuring() const {
  return as_gyro(*gyro_).measuring();
}
// Computed from the configuration register, so it gives a rate even while the die is not sampling.
double Bmi088::accel_rate_hz() const {
  return as_accel(*accel_).rate_hz();
}
double Bmi088::gyro_rate_hz() const {
  return as_gyro(*gyro_).rate_hz();
}
std::uint64_t Bmi088::accel_samples() const {
  return accel_->drdy().samples();
}
std::uint64_t Bmi088::gyro_samples() const {
  return gyro_->drdy().samples();
}
kit::RegisterFile &Bmi088::accel_registers() {
  return accel_->regs();
}
kit::RegisterFile &Bmi088::gyro_registers() {
  return gyro_->regs();
}

}  // namespace sim::devices
