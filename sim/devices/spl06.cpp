/*
 * Simulates a pressure and temperature sensor as seen through its bus registers, working back from
 * the world's true values to the raw counts the chip would report. The free functions convert the
 * calibration bytes, apply the compensation formulas and invert them; the class adds the register
 * map, the start-up delays and the measurement cycle. A mode write reaches mode_written(), which
 * times the first conversion, and measurement_done() publishes the result and, in the continuous
 * modes, begins the next. The ready flags are kept outside the register store: status() merges
 * them into reads, and reading the top byte of a result clears its flag.
 */
#include "sim/devices/spl06.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sim/mcu/mcu.h"
#include "sim/world/world.h"

namespace sim::devices {

namespace {

// Register addresses (data sheet map).
constexpr std::uint8_t kPsrB2 = 0x00, kTmpB2 = 0x03, kPrsCfg = 0x06, kTmpCfg = 0x07,
                       kMeasCfg = 0x08, kCfgReg = 0x09, kIntSts = 0x0A, kFifoSts = 0x0B,
                       kReset = 0x0C, kId = 0x0D, kCoef = 0x10, kCoefSrce = 0x28;
constexpr std::uint8_t kIdentity = 0x10;  // product 1, revision 0
constexpr std::uint8_t kCoefReady = 0x80, kSensorReady = 0x40, kTmpReady = 0x20, kPrsReady = 0x10;
constexpr std::uint8_t kPShift = 0x04, kTShift = 0x08, kTmpExt = 0x80;
constexpr std::uint64_t kSensorReadyNs = 12'000'000;  // after power-on or soft reset
constexpr std::uint64_t kCoefReadyNs = 40'000'000;
constexpr std::uint32_t kMaxSclHz = 3'400'000;
// Pressure noise RMS by oversampling code (the DPS368 table; 128x is not given there and takes
// the 64x figure).
constexpr double kNoisePa[8] = {2.5, 1.0, 0.5, 0.4, 0.35, 0.3, 0.2, 0.2};
// Mixed into the machine's seed so this chip's noise is its own.
constexpr std::uint64_t kSeedSalt = 0x5350'4C30'3630'3031ull;

std::int32_t sign_extend(std::uint32_t v, int bits) {
  // Flipping the sign bit and subtracting it extends the sign: for 12 bits, 0xFFF becomes 0x7FF -
  // 0x800 = -1. Bits above the given width must be clear.
  const std::uint32_t sign = 1u << (bits - 1);
  return static_cast<std::int32_t>((v ^ sign) - sign);
}

std::int32_t clamp24(double v) {
  const double r = std::round(v);
  // Values beyond 24 bits are held at the limits instead of wrapping to the other sign.
  return static_cast<std::int32_t>(std::clamp(r, -8388608.0, 8388607.0));
}

}  // namespace

// ---- calibration and compensation

Spl06Coefficients spl06_decode(const Spl06CalibrationBytes &r) {
  Spl06Coefficients c;
  // c0 and c1 share byte 1, as c00 and c10 share byte 5. Bytes 0x0C, 0xEF, 0xF5 give c0 = 0x0CE =
  // 206 and c1 = 0xFF5 = -11.
  c.c0 = sign_extend((static_cast<std::uint32_t>(r[0]) << 4) | (r[1] >> 4), 12);
  c.c1 = sign_extend((static_cast<std::uint32_t>(r[1] & 0x0F) << 8) | r[2], 12);
  c.c00 = sign_extend((static_cast<std::uint32_t>(r[3]) << 12) |
                          (static_cast<std::uint32_t>(r[4]) << 4) | (r[5] >> 4),
                      20);
  c.c10 = sign_extend((static_cast<std::uint32_t>(r[5] & 0x0F) << 16) |
                          (static_cast<std::uint32_t>(r[6]) << 8) | r[7],
                      20);
  auto s16 = [&](int i) {
    return sign_extend((static_cast<std::uint32_t>(r[i]) << 8) | r[i + 1], 16);
  };
  c.c01 = s16(8);
  c.c11 = s16(10);
  c.c20 = s16(12);
  c.c21 = s16(14);
  c.c30 = s16(16);
  return c;
}

Spl06CalibrationBytes spl06_encode(const Spl06Coefficients &c) {
  // Cuts a value to its field in two's complement, so -11 in 12 bits is 0xFF5. A coefficient too
  // large for its field loses its high bits.
  const auto u = [](int v, int bits) {
    return static_cast<std::uint32_t>(v) & ((1u << bits) - 1u);
  };
  Spl06CalibrationBytes r{};
  const std::uint32_t c0 = u(c.c0, 12), c1 = u(c.c1, 12), c00 = u(c.c00, 20), c10 = u(c.c10, 20);
  r[0] = static_cast<std::uint8_t>(c0 >> 4);
  r[1] = static_cast<std::uint8_t>(((c0 & 0x0F) << 4) | (c1 >> 8));
  r[2] = static_cast<std::uint8_t>(c1);
  r[3] = static_cast<std::uint8_t>(c00 >> 12);
  r[4] = static_cast<std::uint8_t>(c00 >> 4);
  r[5] = static_cast<std::uint8_t>(((c00 & 0x0F) << 4) | (c10 >> 16));
  r[6] = static_cast<std::uint8_t>(c10 >> 8);
  r[7] = static_cast<std::uint8_t>(c10);
  // The order must match the offsets 8 to 16 in spl06_decode(), or the two stop being inverses.
  const int pairs[5] = {c.c01, c.c11, c.c20, c.c21, c.c30};
  for (int i = 0; i < 5; ++i) {
    r[8 + 2 * i] = static_cast<std::uint8_t>(u(pairs[i], 16) >> 8);
    r[9 + 2 * i] = static_cast<std::uint8_t>(u(pairs[i], 16));
  }
  return r;
}

double spl06_temperature_c(const Spl06Coefficients &c, double t) {
  return c.c0 * 0.5 + c.c1 * t;
}

double spl06_pressure_pa(const Spl06Coefficients &c, double p, double t) {
  return c.c00 + p * (c.c10 + p * (c.c20 + p * c.c30)) + t * c.c01 + t * p * (c.c11 + p * c.c21);
}

double spl06_temperature_scaled(const Spl06Coefficients &c, double celsius) {
  // A zero c1 makes temperature independent of the reading, so no inverse exists and 0 stands in.
  return c.c1 == 0 ? 0.0 : (celsius - c.c0 * 0.5) / c.c1;
}

double spl06_pressure_scaled(const Spl06Coefficients &c, double pa, double t) {
  // Newton's method from the linear part's solution; the cubic is monotonic over the chip's
  // range, a few steps reach double precision.
  const double slope0 = c.c10 + t * c.c11;
  double p = slope0 == 0.0 ? 0.0 : (pa - c.c00 - t * c.c01) / slope0;
  for (int i = 0; i < 20; ++i) {
    const double f = spl06_pressure_pa(c, p, t) - pa;
    // The derivative of spl06_pressure_pa() with respect to p; a change to that formula must be
    // made here as well.
    const double d = c.c10 + p * (2.0 * c.c20 + 3.0 * c.c30 * p) + t * (c.c11 + 2.0 * c.c21 * p);
    // On a flat slope the step cannot be computed, so the current estimate is returned.
    if (d == 0.0) break;
    const double step = f / d;
    p -= step;
    if (std::abs(step) < 1e-15) break;
  }
  return p;
}

std::int32_t spl06_scale(unsigned code, bool shifted) {
  const std::int32_t n = 1 << (code & 7u);
  // Code 3 gives 15 * 524288 = 7864320, which still fits in 24 signed bits, while code 4 would
  // give 16252928. With the shift, code 4 gives 31 * 8192 = 253952.
  return (2 * n - 1) * (shifted ? (1 << 13) : (1 << 19));
}

std::uint64_t spl06_measurement_ns(unsigned code) {
  // From 3.6 ms at code 0, through 14.8 ms at code 3, to 206.8 ms at code 7.
  return 2'000'000ull + 1'600'000ull * (1ull << (code & 7u));
}

double standard_pressure_at_height(double height_m) {
  // Meant for heights up to 44330 m, where the base reaches zero; height 0 gives 101325 Pa.
  return 101325.0 * std::pow(1.0 - height_m / 44330.0, 5.255);
}

bool set_static_air_pressure(World &world, double pa) {
  // Only a StaticWorld can be set this way; for any other world the result is false and nothing
  // changes.
  auto *w = dynamic_cast<StaticWorld *>(&world);
  if (w == nullptr) return false;
  w->truth().environment.pressure.pa = pa;
  return true;
}

bool set_static_air_temperature(World &world, double celsius) {
  auto *w = dynamic_cast<StaticWorld *>(&world);
  if (w == nullptr) return false;
  w->truth().environment.air_temperature = Temperature::from_celsius(celsius);
  return true;
}

// ---- the chip

Spl06::Spl06(Mcu &mcu, const World &world, Spl06Options options)
    : mcu_(mcu),
      world_(world),
      options_(std::move(options)),
      coefficients_(spl06_decode(options_.calibration)),
      faults_(options_.faults),
      regs_(mcu.diag(), "SPL06",
            {{"PSR_B2", kPsrB2, 0x00, kit::Access::kReadOnly},
             {"PSR_B1", 0x01, 0x00, kit::Access::kReadOnly},
             {"PSR_B0", 0x02, 0x00, kit::Access::kReadOnly},
             {"TMP_B2", kTmpB2, 0x00, kit::Access::kReadOnly},
             {"TMP_B1", 0x04, 0x00, kit::Access::kReadOnly},
             {"TMP_B0", 0x05, 0x00, kit::Access::kReadOnly},
             {"PRS_CFG", kPrsCfg, 0x00, kit::Access::kReadWrite, 0x7F},
             {"TMP_CFG", kTmpCfg, 0x00, kit::Access::kReadWrite, 0xF7},
             {"MEAS_CFG", kMeasCfg, 0x00, kit::Access::kReadWrite, 0x07},
             {"CFG_REG", kCfgReg, 0x00, kit::Access::kReadWrite, 0xFF},
             {"INT_STS", kIntSts, 0x00, kit::Access::kReadClear},
             {"FIFO_STS", kFifoSts, 0x00, kit::Access::kReadOnly},
             {"RESET", kReset, 0x00, kit::Access::kWriteOnly},
             {"ID", kId, kIdentity, kit::Access::kReadOnly},
             {"COEF_SRCE", kCoefSrce, 0x80, kit::Access::kReadOnly}}),
      i2c_(options_.address, regs_, faults_, kMaxSclHz),
      wire_(mcu, options_.pins, i2c_, faults_, "SPL06"),
      sensor_ready_ev_("SPL06.sensor_ready",
                       [this] { sensor_ready_ = !faults_.has(kit::Fault::kNeverReady); }),
      coef_ready_ev_("SPL06.coef_ready",
                     [this] { coef_ready_ = !faults_.has(kit::Fault::kNeverReady); }),
      measure_ev_("SPL06.measure", [this] { measurement_done(); }),
      rng_(options_.seed ^ kSeedSalt),
      noise_(options_.noise) {
  for (std::uint8_t i = 0; i < 18; ++i) {
    const std::uint8_t a = static_cast<std::uint8_t>(kCoef + i);
    regs_.add({"COEF" + std::to_string(i), a, options_.calibration[i], kit::Access::kReadOnly});
    // The coefficients read as zero until coef_ready_ is set, so a driver that reads them too
    // early gets a useless calibration.
    regs_.on_read(a,
                  [this](std::uint8_t stored) { return coef_ready_ ? stored : std::uint8_t{0}; });
  }
  regs_.on_read(kId, [this](std::uint8_t stored) { return faults_.identity(stored); });
  regs_.on_read(kMeasCfg, [this](std::uint8_t stored) { return status(stored); });
  regs_.on_write(kMeasCfg,
                 [this](std::uint8_t v) { mode_written(static_cast<std::uint8_t>(v & 7u)); });
  // Only the top byte has this hook, so a driver that reads just the lower two bytes leaves the
  // ready flag set. The value itself stays readable.
  regs_.on_read(kPsrB2, [this](std::uint8_t stored) {
    prs_ready_ = false;
    return stored;
  });
  regs_.on_read(kTmpB2, [this](std::uint8_t stored) {
    tmp_ready_ = false;
    return stored;
  });
  regs_.on_write(kReset, [this](std::uint8_t v) {
    // Only the low four bits decide, so 0x89 resets as 0x09 does. A zero there is ignored without
    // a report.
    if ((v & 0x0F) == 0x09)
      soft_reset();
    else if ((v & 0x0F) != 0)
      mcu_.diag().misuse("SPL06: RESET written with a code other than the soft reset");
  });
  regs_.on_write(kCfgReg, [this](std::uint8_t v) {
    // The two shift bits and bit 0 pass without a report.
    if ((v & 0xF2u) != 0) mcu_.diag().not_modelled("SPL06 FIFO and SDO interrupts (CFG_REG)");
  });
  start_up();
}

void Spl06::power_on_reset() {
  regs_.reset();
  i2c_.reset();
  wire_.reset();
  // The noise generator, the forced raw values and the result counters are not reset, so noise
  // after a reset continues the sequence.
  start_up();
}

void Spl06::soft_reset() {
  // The same sequence as power-on, except for the bus state in progress.
  regs_.reset();
  start_up();
}

void Spl06::start_up() {
  // Without this, a conversion begun before the reset would still publish its result afterwards.
  measure_ev_.cancel();
  next_ = Next::kNone;
  sensor_ready_ = coef_ready_ = prs_ready_ = tmp_ready_ = false;
  const std::uint64_t now = core().occurrence_ns();
  sensor_ready_ev_.at_ns(now + kSensorReadyNs);
  coef_ready_ev_.at_ns(now + kCoefReadyNs);
}

std::uint8_t Spl06::status(std::uint8_t stored) {
  // In mode 7 with coefficients and sensor ready this reads 0xC7, and 0xF7 once both results are
  // waiting.
  std::uint8_t s = static_cast<std::uint8_t>(stored & 7u);
  if (coef_ready_) s |= kCoefReady;
  if (sensor_ready_) s |= kSensorReady;
  if (tmp_ready_) s |= kTmpReady;
  if (prs_ready_) s |= kPrsReady;
  return s;
}

std::int32_t Spl06::scale(bool pressure) const {
  // Uses the settings in force when the result is published, not those at the start of the
  // conversion.
  const unsigned code = prc(pressure ? kPrsCfg : kTmpCfg);
  const bool shifted = (regs_.value(kCfgReg) & (pressure ? kPShift : kTShift)) != 0;
  return spl06_scale(code, shifted);
}

void Spl06::mode_written(std::uint8_t mode) {
  // Any mode write abandons the conversion in progress, even one that repeats the current mode;
  // mode 0 then leaves the chip idle.
  measure_ev_.cancel();
  next_ = Next::kNone;
  if (mode == 0) return;
  if (mode == 3 || mode == 4) {
    mcu_.diag().misuse("SPL06: reserved measurement mode " + std::to_string(mode));
    return;
  }
  // Such a start is reported and lost: it does not begin later by itself, so the driver has to
  // write the mode again.
  if (!sensor_ready_) {
    mcu_.diag().misuse("SPL06: measurement started before the sensor was ready");
    return;
  }
  const std::uint64_t now = core().occurrence_ns();
  // The anchor from which measurement_done() counts the later cycles.
  cycle_start_ns_ = now;
  // Modes 2, 6 and 7 begin with temperature; in mode 7 the two kinds then alternate.
  const bool pressure_first = mode == 1 || mode == 5;
  if ((mode == 7) && (regs_.value(kPrsCfg) & 0x70u) != (regs_.value(kTmpCfg) & 0x70u))
    mcu_.diag().not_modelled("SPL06 different background rates for pressure and temperature");
  if (pressure_first)
    begin(Next::kPressure, now + spl06_measurement_ns(prc(kPrsCfg)));
  else
    begin(Next::kTemperature, now + spl06_measurement_ns(prc(kTmpCfg)));
}

void Spl06::begin(Next what, std::uint64_t at_ns) {
  next_ = what;
  measure_ev_.at_ns(at_ns);
}

void Spl06::measurement_done() {
  // Counting from the due time keeps a late event from delaying the whole series.
  const std::uint64_t now = measure_ev_.due_ns();
  const Next done = next_;
  next_ = Next::kNone;
  if (done == Next::kTemperature)
    publish_temperature();
  else
    publish_pressure();
  const std::uint8_t mode = meas_ctrl();
  const std::uint64_t t_p = spl06_measurement_ns(prc(kPrsCfg));
  const std::uint64_t t_t = spl06_measurement_ns(prc(kTmpCfg));
  // Rate code 0 means 1 s, code 3 means 125 ms and code 7 about 7.8 ms. If the conversions take
  // longer they set the period: code 7 with 8x oversampling runs every 14.8 ms.
  const auto period = [](std::uint8_t cfg, std::uint64_t busy) {
    const std::uint64_t rate_period = 1'000'000'000ull >> ((cfg >> 4) & 7u);
    return std::max(rate_period, busy);
  };
  switch (mode) {
    case 1:
    case 2:  // one measurement, then standby
      // Clearing the mode bits makes the chip read as idle; another single measurement needs
      // another write.
      regs_.set(kMeasCfg, static_cast<std::uint8_t>(regs_.value(kMeasCfg) & ~7u));
      break;
    case 5:
      cycle_start_ns_ += period(regs_.value(kPrsCfg), t_p);
      // At rate code 3 and 8x, results come at 14.8 ms and then at 125 + 14.8 = 139.8 ms. The
      // max() stops a cycle from starting in the past when the settings were shortened meanwhile.
      begin(Next::kPressure, std::max(now, cycle_start_ns_) + t_p);
      break;
    case 6:
      cycle_start_ns_ += period(regs_.value(kTmpCfg), t_t);
      begin(Next::kTemperature, std::max(now, cycle_start_ns_) + t_t);
      break;
    case 7:
      if (done == Next::kTemperature) {
        begin(Next::kPressure, now + t_p);
      } else {
        // The rate fields are compared in place, a larger code being faster. One cycle must hold
        // both conversions, so its period is at least their sum.
        const auto faster = static_cast<std::uint8_t>(
            std::max(regs_.value(kPrsCfg) & 0x70u, regs_.value(kTmpCfg) & 0x70u));
        cycle_start_ns_ += period(faster, t_t + t_p);
        begin(Next::kTemperature, std::max(now, cycle_start_ns_) + t_t);
      }
      break;
    default:
      break;
  }
}

double Spl06::truth_t_scaled() const {
  return spl06_temperature_scaled(coefficients_,
                                  world_.state().environment.air_temperature.celsius());
}

void Spl06::set24(std::uint8_t first, std::int32_t raw) {
  // Keeps the low 24 bits in two's complement, top byte first: -2 is stored as FF FF FE.
  const std::uint32_t v = static_cast<std::uint32_t>(raw) & 0xFFFFFFu;
  regs_.set(first, static_cast<std::uint8_t>(v >> 16));
  regs_.set(static_cast<std::uint8_t>(first + 1), static_cast<std::uint8_t>(v >> 8));
  regs_.set(static_cast<std::uint8_t>(first + 2), static_cast<std::uint8_t>(v));
}

void Spl06::publish_temperature() {
  // Only a report: the result still comes from the world's air temperature.
  if ((regs_.value(kTmpCfg) & kTmpExt) == 0)
    mcu_.diag().not_modelled("SPL06 internal (ASIC) temperature sensor");
  if (prc(kTmpCfg) > 3 && (regs_.value(kCfgReg) & kTShift) == 0)
    mcu_.diag().misuse(
        "SPL06: temperature oversampling above 8x without T_SHIFT (result overflows)");
  // A forced value skips the clamp, so set24() cuts it to 24 bits, while a computed one stops at
  // the limits.
  const std::int32_t raw = forced_t_ ? *forced_t_ : clamp24(truth_t_scaled() * scale(false));
  set24(kTmpB2, raw);
  tmp_ready_ = true;
  ++temperature_results_;
}

void Spl06::publish_pressure() {
  if (prc(kPrsCfg) > 3 && (regs_.value(kCfgReg) & kPShift) == 0)
    mcu_.diag().misuse("SPL06: pressure oversampling above 8x without P_SHIFT (result overflows)");
  std::int32_t raw = 0;
  if (forced_p_) {
    raw = *forced_p_;
  } else {
    double pa = world_.state().environment.pressure.pa;
    // Noise is added in pascals before the inversion, so its size does not depend on the
    // calibration. No number is drawn for a forced value.
    if (noise_) pa += std::normal_distribution<double>(0.0, kNoisePa[prc(kPrsCfg)])(rng_);
    // Solved at the exact air temperature, not the one last published, so forcing the temperature
    // reading does not move the raw pressure.
    raw = clamp24(spl06_pressure_scaled(coefficients_, pa, truth_t_scaled()) * scale(true));
  }
  set24(kPsrB2, raw);
  prs_ready_ = true;
  ++pressure_results_;
}

void Spl06::force_raw(std::optional<std::int32_t> temperature,
                      std::optional<std::int32_t> pressure) {
  // Each call replaces both settings; an empty one returns that quantity to the simulated value
  // from its next result on.
  forced_t_ = temperature;
  forced_p_ = pressure;
}

std::int32_t Spl06::raw_pressure() const {
  // Rebuilds the signed value from the registers that set24() fills, which hold zero until the
  // first result.
  return sign_extend((static_cast<std::uint32_t>(regs_.value(0x00)) << 16) |
                         (static_cast<std::uint32_t>(regs_.value(0x01)) << 8) | regs_.value(0x02),
                     24);
}

std::int32_t Spl06::raw_temperature() const {
  return sign_extend((static_cast<std::uint32_t>(regs_.value(0x03)) << 16) |
                         (static_cast<std::uint32_t>(regs_.value(0x04)) << 8) | regs_.value(0x05),
                     24);
}

}  // namespace sim::devices
