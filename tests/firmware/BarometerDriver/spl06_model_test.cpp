// The barometer driver on the simulated board against the SPL06 model at the pins: the
// acknowledge at the wire, the initialisation and its coefficient read, results from the model's
// raw codes and from the world's air, and every fault the chip can show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "BarometerDriver/iic.h"
#include "BarometerDriver/spl06.h"
#include "bsp/time.h"
#include "cmsis_os2.h"
#include "sim/devices/spl06.h"
#include "sim/machine/machine.h"
#include "sim/mcu/mcu.h"
#include "stm32f4xx_hal.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::kMs;
using fwtest::ThreadBoard;

constexpr sim::Pin kSda = sim::PF(0);
constexpr sim::Pin kScl = sim::PF(1);

std::string diagnostics(sim::Mcu &mcu) {
  std::string s;
  for (const auto &d : mcu.diag().all())
    s += d.text + "\n";
  return s;
}

sim::machine::MachineConfig quiet_barometer() {
  sim::machine::MachineConfig c;
  c.barometer.noise = false;
  return c;
}

TEST(Spl06AtThePins, AnAcknowledgedAddressGivesZeroWithTheClockLowBeforeTheWaitReturns) {
  // 0xEE ends on a 0 (the chip can pull at once), 0xEF on a 1 (the chip waits until the master
  // has let go of SDA, or the line would be shorted).
  ThreadBoard b;
  struct Seen {
    uint8_t ack = 9;
    bool scl_low = false;
    bool sda_low = false;
  } seen[2];
  const uint8_t address[2] = {0xEE, 0xEF};
  ASSERT_TRUE(b.run([&] {
    for (int n = 0; n < 2; ++n) {
      IIC_Start();
      IIC_Send_Byte(address[n]);
      seen[n].ack = IIC_Wait_Ack();
      seen[n].scl_low = !b.mcu().gpio().level(kScl);
      seen[n].sda_low = !b.mcu().gpio().level(kSda);
      if (address[n] == 0xEF) (void)IIC_Read_Byte(0);
      IIC_Stop();
    }
  }));
  for (int n = 0; n < 2; ++n) {
    EXPECT_EQ(seen[n].ack, 0u) << int{address[n]};
    EXPECT_TRUE(seen[n].scl_low) << int{address[n]};
  }
  // After a write address the chip lets go on the ninth fall; after a read address it already
  // puts the first data bit (bit 7 of register 0x00 after power-on: 0).
  EXPECT_EQ(b.part<sim::devices::Spl06>()->wire().acknowledged(), 2u);
  EXPECT_EQ(b.mcu().diag().all().size(), 0u) << diagnostics(b.mcu());
}

// How the master lets go of SDA after sending a byte that ends on a 1 (SDA driven high).
struct LetGo {
  const char *what;
  void (*let_go)();
};

class Spl06LetGo : public ::testing::TestWithParam<LetGo> {};

TEST_P(Spl06LetGo, TheAcknowledgeGoesOnTheLineAtTheInstantTheMasterLetsGoOfSda) {
  // What the test sees on SDA after the eighth fall: when the MCU stopped driving it high, and
  // when the line first fell. Made before the board, which may move the line as it goes.
  struct Seen {
    bool armed = false;
    uint64_t let_go_ns = 0, fall_ns = 0;
    int let_gos = 0, falls = 0;
  } seen;
  ThreadBoard b;
  sim::Gpio &gpio = b.mcu().gpio();
  const int level_watch = gpio.watch(kSda, [&](sim::Pin, bool high) {
    if (seen.armed && !high && seen.falls++ == 0) seen.fall_ns = sim::core().occurrence_ns();
  });
  const int drive_watch = gpio.watch_drive(
      kSda,
      [](void *context, sim::Pin, sim::Drive now) {
        auto &s = *static_cast<Seen *>(context);
        if (s.armed && now != sim::Drive::kHigh && s.let_gos++ == 0)
          s.let_go_ns = sim::core().occurrence_ns();
      },
      &seen);
  bool high_while_driven = false, held_while_driven = true, held_after = false;
  uint8_t ack = 9;
  ASSERT_TRUE(b.run([&] {
    IIC_Start();
    IIC_Send_Byte(0xEF);  // read address: ends on a 1, the master drives SDA high
    seen.armed = true;
    BSP_TIME_Delay_us(3u);  // far longer than any wait for the master
    high_while_driven = gpio.level(kSda);
    held_while_driven = b.part<sim::devices::Spl06>()->wire().holding_sda();
    GetParam().let_go();
    held_after = b.part<sim::devices::Spl06>()->wire().holding_sda();
    seen.armed = false;
    ack = IIC_Wait_Ack();
    (void)IIC_Read_Byte(0);
    IIC_Stop();
  }));
  gpio.unwatch(level_watch);
  gpio.unwatch_drive(drive_watch);
  EXPECT_TRUE(high_while_driven);
  EXPECT_FALSE(held_while_driven) << "the chip pulled against the master's high";
  EXPECT_TRUE(held_after);
  ASSERT_EQ(seen.let_gos, 1);
  ASSERT_EQ(seen.falls, 1);
  EXPECT_EQ(seen.fall_ns, seen.let_go_ns);
  EXPECT_EQ(ack, 0u);
  EXPECT_EQ(b.mcu().diag().all().size(), 0u) << diagnostics(b.mcu());
}

INSTANTIATE_TEST_SUITE_P(
    Spl06AtThePins, Spl06LetGo,
    ::testing::Values(LetGo{"switches_sda_to_input", [] { SDA_IN(); }},
                      LetGo{"switches_sda_to_open_drain",
                            [] {
                              GPIO_InitTypeDef init = {};
                              init.Pin = GPIO_PIN_0;
                              init.Mode = GPIO_MODE_OUTPUT_OD;
                              HAL_GPIO_Init(GPIOF, &init);
                            }},
                      LetGo{"drives_sda_low_itself",
                            [] { HAL_GPIO_WritePin(GPIOF, GPIO_PIN_0, GPIO_PIN_RESET); }}),
    [](const auto &param_info) { return std::string(param_info.param.what); });

TEST(Spl06Driver, InitialisationReadsTheChipsCalibrationAndConfiguresContinuousMeasurement) {
  ThreadBoard b(quiet_barometer());
  uint8_t result = 99;
  uint64_t init_us = 0;
  ASSERT_TRUE(b.run([&] {
    const uint64_t t0 = BSP_TIME_Get_us();
    result = SPL06_Init();
    init_us = BSP_TIME_Get_us() - t0;
  }));
  ASSERT_EQ(result, 0u);
  const sim::devices::Spl06Coefficients want =
      sim::devices::spl06_decode(sim::devices::kSpl06Calibration);
  EXPECT_EQ(spl06_calib_param.c0, 203);
  EXPECT_EQ(spl06_calib_param.c1, -260);
  EXPECT_EQ(spl06_calib_param.c00, want.c00);
  EXPECT_EQ(spl06_calib_param.c10, want.c10);
  EXPECT_EQ(spl06_calib_param.c01, want.c01);
  EXPECT_EQ(spl06_calib_param.c11, want.c11);
  EXPECT_EQ(spl06_calib_param.c20, want.c20);
  EXPECT_EQ(spl06_calib_param.c21, want.c21);
  EXPECT_EQ(spl06_calib_param.c30, -1253);
  EXPECT_EQ(spl06.chip_id, 0x10u);
  sim::devices::Spl06 &chip = *b.part<sim::devices::Spl06>();
  EXPECT_EQ(chip.registers().value(0x06), 0x73u);
  EXPECT_EQ(chip.registers().value(0x07), 0xF3u);
  EXPECT_EQ(chip.meas_ctrl(), 7u);
  EXPECT_EQ(chip.registers().value(0x09), 0x00u);
  // 100 ms, then twenty-odd reads and four writes of about a quarter millisecond each.
  EXPECT_GT(init_us, 100'000u + 20 * 206 + 4 * 166);
  EXPECT_LT(init_us, 120'000u);
  // 128 pairs per second at 8x do not fit in a second: the chip measures back to back, one pair
  // per 29.6 ms.
  const uint64_t before = chip.pressure_results();
  b.run_for(296 * kMs);
  EXPECT_EQ(chip.pressure_results() - before, 10u);
  EXPECT_EQ(b.mcu().diag().all().size(), 0u) << diagnostics(b.mcu());
}

TEST(Spl06Driver, TheDataSheetExampleReadingsGiveSixtyDegreesAndFourteenThousandPascals) {
  // Coefficients c00 80000, c10 -50000, c01 -3000, c11 1300, c20 -9000, c21 10, c30 -1100, c0 200,
  // c1 -260 and raw codes 0x123456 (temperature), 0x7FFFFF (pressure) at 8x.
  sim::devices::Spl06Coefficients example;
  example.c0 = 200;
  example.c1 = -260;
  example.c00 = 80000;
  example.c10 = -50000;
  example.c01 = -3000;
  example.c11 = 1300;
  example.c20 = -9000;
  example.c21 = 10;
  example.c30 = -1100;
  sim::machine::MachineConfig c;
  c.barometer.calibration = sim::devices::spl06_encode(example);
  ThreadBoard b(c);
  b.part<sim::devices::Spl06>()->force_raw(0x123456, 0x7FFFFF);
  int32_t t = 0, p = 0;
  ASSERT_TRUE(b.run([&] {
    ASSERT_EQ(SPL06_Init(), 0u);
    osDelay(40);  // a measured pair in the result registers
    SPL06_Update(&t, &p);
  }));
  EXPECT_EQ(spl06_calib_param.c00, 80000);
  EXPECT_EQ(spl06_calib_param.c10, -50000);
  EXPECT_EQ(t, 60);
  EXPECT_EQ(p, 14848);
}

TEST(Spl06Driver, ReadingsFollowTheAirTheWorldReports) {
  // With the real chip's calibration: the raw codes the model derives compensate back to the
  // world's pressure and temperature (whole degrees, truncated).
  struct Case {
    double pa, celsius;
    int32_t want_t;
  };
  const Case cases[] = {{101325.0, 25.5, 25}, {95000.0, 5.5, 5}, {110000.0, -10.5, -10}};
  ThreadBoard b(quiet_barometer());
  ASSERT_TRUE(b.run([&] { ASSERT_EQ(SPL06_Init(), 0u); }));
  for (const Case &k : cases) {
    ASSERT_TRUE(sim::devices::set_static_air_pressure(b.world(), k.pa));
    ASSERT_TRUE(sim::devices::set_static_air_temperature(b.world(), k.celsius));
    int32_t t = 0, p = 0;
    ASSERT_TRUE(b.run([&] {
      osDelay(60);  // two measurement cycles
      SPL06_Update(&t, &p);
    }));
    EXPECT_EQ(t, k.want_t) << k.pa;
    EXPECT_NEAR(p, k.pa, 2.0) << k.pa;
  }
}

struct FaultCase {
  const char *fault;
  uint8_t want;
};

// One board per process: the firmware's module state lives as long as the process.
class Spl06Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Spl06Fault, GivesItsInitialisationResultWithinABoundedTime) {
  const FaultCase &k = GetParam();
  sim::machine::MachineConfig c;
  ASSERT_TRUE(c.barometer.faults.set(k.fault));
  ThreadBoard b(c);
  uint8_t result = 99;
  uint64_t took_us = 0;
  ASSERT_TRUE(b.run(
      [&] {
        const uint64_t t0 = BSP_TIME_Get_us();
        result = SPL06_Init();
        took_us = BSP_TIME_Get_us() - t0;
      },
      1000 * kMs));
  EXPECT_EQ(result, k.want);
  // At most two bounded polls of 250 register reads of about 0.25 ms each after the 100 ms pause.
  EXPECT_LT(took_us, 100'000u + 2 * 250 * 300 + 30 * 300);
  // Only the stuck line is a fault of the board's electrics: the master drives SDA high into it.
  const bool shorted = std::string(k.fault) == "bus_stuck_low";
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse) > 0, shorted) << diagnostics(b.mcu());
  // The chip and the bus keep going: the board runs on.
  EXPECT_EQ(b.run_for(10 * kMs), sim::Ending::kRanToEnd);
}

// A stuck SDA shows as acknowledges everywhere and zeros in every register: the reset write goes
// through, the coefficient-ready poll then runs out.
INSTANTIATE_TEST_SUITE_P(Spl06Driver, Spl06Fault,
                         ::testing::Values(FaultCase{"absent", SPL06_ERR_NO_ACK},
                                           FaultCase{"wrong_identity", SPL06_ERR_ID},
                                           FaultCase{"never_ready", SPL06_ERR_NOT_READY},
                                           FaultCase{"bus_stuck_low", SPL06_ERR_NOT_READY}),
                         [](const auto &param_info) {
                           return std::string(param_info.param.fault);
                         });

}  // namespace

namespace {

// The two lines as a VCD file holds them: every change with its time, read back from the text.
struct Wave {
  struct Change {
    uint64_t ns;
    bool scl;
    bool level;
  };
  std::vector<Change> changes;
  bool scl_initial = false;  // SCL before the first change

  static Wave parse(const std::string &vcd) {
    Wave w;
    std::istringstream in(vcd);
    std::string line, sda_id, scl_id;
    uint64_t t = 0;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string tok;
      f >> tok;
      if (tok == "$var") {
        std::string type, width, id, name;
        f >> type >> width >> id >> name;
        (name == "SCL" ? scl_id : sda_id) = id;
      } else if (!tok.empty() && tok[0] == '#') {
        t = std::stoull(tok.substr(1));
      } else if (!tok.empty() && (tok[0] == '0' || tok[0] == '1') && t > 0) {
        const std::string id = tok.substr(1);
        w.changes.push_back({t, id == scl_id, tok[0] == '1'});
      }
    }
    // Edges at the same instant: the chip answers a clock edge at that edge, so the clock's
    // change comes first (the recorder lists the answer first, as the chip's watcher runs
    // before the recording).
    std::stable_sort(w.changes.begin(), w.changes.end(), [](const Change &a, const Change &b) {
      return a.ns != b.ns ? a.ns < b.ns : (a.scl && !b.scl);
    });
    return w;
  }
  // START and STOP conditions (SDA moving while SCL is high) with how long the lines hold
  // around them: a start until SCL falls, a stop since SCL rose.
  struct Conditions {
    int starts = 0, stops = 0;
    uint64_t shortest_start_hold_ns = ~0ull, shortest_stop_setup_ns = ~0ull;
  };
  Conditions conditions() const {
    Conditions c;
    bool scl = scl_initial;
    uint64_t scl_rose = 0, start_at = 0;
    bool in_start = false;
    for (const Change &ch : changes) {
      if (ch.scl) {
        if (!ch.level && in_start) {
          c.shortest_start_hold_ns = std::min(c.shortest_start_hold_ns, ch.ns - start_at);
          in_start = false;
        }
        scl = ch.level;
        if (scl) scl_rose = ch.ns;
        continue;
      }
      if (!scl) continue;
      if (ch.level) {
        ++c.stops;
        c.shortest_stop_setup_ns = std::min(c.shortest_stop_setup_ns, ch.ns - scl_rose);
        in_start = false;
      } else {
        ++c.starts;
        start_at = ch.ns;
        in_start = true;
      }
    }
    return c;
  }
};

TEST(Spl06AtThePins, ARegisterReadAndWriteRecordedAsVcdHoldTheirProgrammedDelays) {
  sim::machine::MachineConfig c = quiet_barometer();
  c.record = {{kSda, "SDA"}, {kScl, "SCL"}};
  ThreadBoard b(c);
  uint8_t id = 0, wrote = 9;
  uint64_t marks[4] = {};
  ASSERT_TRUE(b.run([&] {
    osDelay(50);  // the chip is up
    marks[0] = b.core().now_ns();
    id = spl06_read_reg(0x0D);
    marks[1] = b.core().now_ns();
    osDelay(1);
    marks[2] = b.core().now_ns();
    wrote = spl06_write_reg(0x06, 0x73);
    marks[3] = b.core().now_ns();
  }));
  EXPECT_EQ(id, 0x10u);
  EXPECT_EQ(wrote, 0u);
  std::ostringstream vcd;
  b.mcu().waves().write_vcd(vcd, b.core().now_ns());
  const Wave all = Wave::parse(vcd.str());
  // One transaction's edges: from its first to its last.
  auto span = [&](uint64_t from, uint64_t to) {
    Wave w;
    for (const auto &ch : all.changes) {
      if (ch.ns < from && ch.scl) w.scl_initial = ch.level;
      if (ch.ns >= from && ch.ns <= to) w.changes.push_back(ch);
    }
    return w;
  };
  struct Expect {
    const char *what;
    Wave w;
    uint64_t programmed_us;
    int starts;  // start, repeated start, the one the stop shows
  };
  const Expect cases[] = {{"read", span(marks[0], marks[1]), 206, 3},
                          {"write", span(marks[2], marks[3]), 166, 2}};
  for (const Expect &e : cases) {
    SCOPED_TRACE(e.what);
    ASSERT_GE(e.w.changes.size(), 2u);
    const uint64_t took_ns = e.w.changes.back().ns - e.w.changes.front().ns;
    std::printf("%s: %.2f us on the wire for %llu us of programmed delays\n", e.what,
                static_cast<double>(took_ns) / 1000.0,
                static_cast<unsigned long long>(e.programmed_us));
    // Longer by the pin-access and call overhead and by the microsecond clock's grain (a wait
    // ends on the first whole microsecond at or past its length).
    EXPECT_GE(took_ns, e.programmed_us * 1000u);
    EXPECT_LT(took_ns, e.programmed_us * 1000u * 3 / 2);
    // The stop after the not-acknowledge or the acknowledge wait first shows a start.
    const Wave::Conditions k = e.w.conditions();
    EXPECT_EQ(k.starts, e.starts);
    EXPECT_EQ(k.stops, 1);
    // 4 us programmed each, on a microsecond clock that may end a wait up to 1 us early.
    EXPECT_GE(k.shortest_start_hold_ns, 3000u);
    EXPECT_GE(k.shortest_stop_setup_ns, 3000u);
    EXPECT_TRUE(e.w.changes.back().level) << "ends with both lines high";
  }
  EXPECT_EQ(b.mcu().diag().all().size(), 0u) << diagnostics(b.mcu());
}

}  // namespace

namespace {

// A master that breaks the bus: the chip reports what a real one would choke on.
struct BadMaster {
  const char *what;
  void (*bad)();
  const char *report;
};

class Spl06BusMisuse : public ::testing::TestWithParam<BadMaster> {};

TEST_P(Spl06BusMisuse, IsReportedOnceNamingTheChip) {
  ThreadBoard b;
  ASSERT_TRUE(b.run([&] { GetParam().bad(); }));
  ASSERT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 1u) << diagnostics(b.mcu());
  EXPECT_EQ(b.mcu().diag().all().front().text, GetParam().report);
}

void sda_moves_mid_byte() {
  IIC_Start();
  for (int i = 0; i < 3; ++i) {  // three address bits; the third moves SDA while SCL is high
    HAL_GPIO_WritePin(GPIOF, GPIO_PIN_0, i == 1 ? GPIO_PIN_RESET : GPIO_PIN_SET);
    BSP_TIME_Delay_us(2u);
    HAL_GPIO_WritePin(GPIOF, GPIO_PIN_1, GPIO_PIN_SET);
    BSP_TIME_Delay_us(2u);
    if (i == 2) HAL_GPIO_WritePin(GPIOF, GPIO_PIN_0, GPIO_PIN_RESET);
    HAL_GPIO_WritePin(GPIOF, GPIO_PIN_1, GPIO_PIN_RESET);
    BSP_TIME_Delay_us(2u);
  }
  IIC_Stop();
}

void clock_without_delays() {
  IIC_Start();
  for (int i = 0; i < 8; ++i) {
    HAL_GPIO_WritePin(GPIOF, GPIO_PIN_1, GPIO_PIN_SET);
    HAL_GPIO_WritePin(GPIOF, GPIO_PIN_1, GPIO_PIN_RESET);
  }
  IIC_Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Spl06AtThePins, Spl06BusMisuse,
    ::testing::Values(BadMaster{"sda_moves_mid_byte", sda_moves_mid_byte,
                                "SPL06: SDA changed while SCL was high in the middle of a byte"},
                      BadMaster{"clock_without_delays", clock_without_delays,
                                "SPL06: SCL faster than the chip's 3400000 Hz"}),
    [](const auto &param_info) { return std::string(param_info.param.what); });

}  // namespace
