// The device kit on the simulated board: a made-up thermometer (kit_thermo.h) on SPI1, driven
// through the SPI peripheral's registers by the library as a driver would, without the firmware:
// identity and burst reads with the dummy byte, misuse reports, the data-ready rate across the
// core clock switch and a rate change, the fault switches, and the world clock.
#include <memory>

#include "kit_thermo.h"
#include "mcu_fixture.h"
#include "sim/run/report.h"
#include "sim/run/scenario_bindings.h"

using namespace fx;
using kit_example::Thermo;

namespace {

constexpr std::uint8_t kRead = 0x80;

// SPI1 in mode 3 at APB2 / 16 with the chip select on PA4 (idle high) and the data-ready line on
// PB0 as an input; `miso_pull` is the pull on the data line (PB4). Works at either core clock.
void spi_setup(uint32_t miso_pull = GPIO_PULLUP) {
  spi1_pins(miso_pull);
  pins(GPIOB, GPIO_PIN_0, GPIO_MODE_INPUT, GPIO_NOPULL);
  spi1_master();
}

// One transfer, the chip selected around it unless `select` is false; returns what came back.
std::vector<uint8_t> transfer(std::vector<uint8_t> tx, bool select = true) {
  std::vector<uint8_t> rx(tx.size());
  if (select) HAL_GPIO_WritePin(GPIOA, GPIO_PIN_4, GPIO_PIN_RESET);
  EXPECT_EQ(
      HAL_SPI_TransmitReceive(&hspi1, tx.data(), rx.data(), static_cast<uint16_t>(tx.size()), 20),
      HAL_OK);
  if (select) HAL_GPIO_WritePin(GPIOA, GPIO_PIN_4, GPIO_PIN_SET);
  return rx;
}
// A register read: address byte, the dummy byte, then `n` data bytes.
std::vector<uint8_t> read_regs(uint8_t reg, int n) {
  std::vector<uint8_t> tx(static_cast<std::size_t>(n) + 2, 0x00);
  tx[0] = kRead | reg;
  std::vector<uint8_t> rx = transfer(tx);
  return {rx.begin() + 2, rx.end()};
}
void write_reg(uint8_t reg, uint8_t value) {
  transfer({reg, value});
}

// A board with the thermometer on SPI1 in a static world.
struct ThermoBoard {
  explicit ThermoBoard(std::function<void()> main)
      : board(std::move(main)), thermo(board.board().emplace_part<Thermo>(board.mcu(), world)) {}
  // Edges of the data-ready line, at the virtual time each happened.
  void watch_data_ready() {
    board.mcu().gpio().watch(Thermo::kDataReadyPin, [this](sim::Pin, bool level) {
      (level ? rises : falls).push_back(sim::core().occurrence_ns());
    });
  }
  const sim::Diagnostics &diag() { return board.mcu().diag(); }

  sim::StaticWorld world;
  std::vector<std::uint64_t> rises, falls;  // outlive the board, whose teardown may move lines
  McuBoard board;
  Thermo &thermo;
};

TEST(KitThermo, AnswersItsIdentityAndABurstOfTemperatureAfterTheDummyByte) {
  std::vector<uint8_t> id, temp;
  ThermoBoard t([&] {
    boot();
    spi_setup();
    id = read_regs(Thermo::kId, 1);
    write_reg(Thermo::kConf, 0x08 | 2);  // 100 Hz
    HAL_Delay(15);
    temp = read_regs(Thermo::kTempL, 2);
  });
  t.world.truth().imu_temperature = sim::Temperature::from_celsius(36.5);
  t.board.run_ms(30);
  EXPECT_EQ(id, std::vector<uint8_t>{0x5A});
  EXPECT_EQ(temp, (std::vector<uint8_t>{0x40, 0x12}));  // 36.5 * 128 = 0x1240
  EXPECT_EQ(t.diag().all().size(), 0u) << t.diag().all()[0].text;
}

TEST(KitThermo, AWriteToARegisterThatIsReadOnlyIsReportedAndChangesNothing) {
  std::vector<uint8_t> id;
  ThermoBoard t([&] {
    boot();
    spi_setup();
    write_reg(Thermo::kId, 0x00);
    id = read_regs(Thermo::kId, 1);
  });
  t.board.run_ms(5);
  EXPECT_EQ(id, std::vector<uint8_t>{0x5A});
  EXPECT_EQ(t.diag().count(sim::DiagKind::kMisuse), 1u);
  EXPECT_TRUE(t.diag().contains(sim::DiagKind::kMisuse,
                                "THERMO: write of 0x00 to read-only register ID (0x00)"));
}

TEST(KitThermo, ATransferWithTheChipSelectHighIsReportedOnceAndReachesNoRegister) {
  ThermoBoard t([] {
    boot();
    spi_setup();
    transfer({Thermo::kConf, 0x08}, /*select=*/false);
  });
  t.board.run_ms(5);
  EXPECT_EQ(t.diag().count(sim::DiagKind::kMisuse), 1u);
  EXPECT_TRUE(t.diag().contains(sim::DiagKind::kMisuse,
                                "THERMO: SPI byte clocked with no chip select low (PA4 high)"));
  EXPECT_FALSE(t.thermo.data_ready().running());
}

TEST(KitThermo, BytesForAnotherChipOnTheBusAreNoMisuseAndDoNotReachIt) {
  struct Other : sim::SpiSlave {
    std::uint8_t spi_exchange(std::uint8_t) override { return ++got; }
    std::uint8_t got = 0;
  } other;
  ThermoBoard t([] {
    boot();
    spi_setup();
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_1, GPIO_PIN_SET);
    pins(GPIOB, GPIO_PIN_1, GPIO_MODE_OUTPUT_PP, GPIO_PULLUP);
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_1, GPIO_PIN_RESET);
    transfer({Thermo::kConf, 0x08}, /*select=*/false);
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_1, GPIO_PIN_SET);
  });
  t.board.mcu().spi1().attach(other, sim::PB(1));
  t.board.run_ms(5);
  EXPECT_EQ(other.got, 2);
  EXPECT_EQ(t.diag().all().size(), 0u);
  EXPECT_FALSE(t.thermo.data_ready().running());
}

TEST(KitThermo, DataReadyKeepsItsRateAcrossTheClockSwitchAndFollowsARateChange) {
  static std::uint64_t switched_ns, changed_ns;
  ThermoBoard t([] {
    HAL_Init();  // still on the 16 MHz internal clock
    spi_setup();
    write_reg(Thermo::kConf, 0x08 | 4);  // 400 Hz
    HAL_Delay(11);
    switched_ns = sim::core().now_ns();
    EXPECT_EQ(clock_168mhz(), HAL_OK);
    HAL_Delay(10);
    changed_ns = sim::core().now_ns();
    write_reg(Thermo::kConf, 0x08 | 5);  // 800 Hz
  });
  t.watch_data_ready();
  t.board.run_ms(40);
  ASSERT_GT(t.rises.size(), 20u);
  ASSERT_LT(t.rises.front(), switched_ns);
  // 2.5 ms apart on both sides of the clock switch, 1.25 ms after the rate change; the times
  // fall on the core clock's cycles, so they may miss the exact nanosecond by part of one.
  std::uint64_t start = t.rises.front(), after_change = 0;
  for (std::size_t i = 1; i < t.rises.size(); ++i) {
    std::uint64_t gap = t.rises[i] - t.rises[i - 1];
    if (t.rises[i] < changed_ns) {
      EXPECT_NEAR(static_cast<double>(t.rises[i] - start), 2.5e6 * static_cast<double>(i), 70.0)
          << "sample " << i;
    } else {
      ++after_change;
      if (t.rises[i - 1] > changed_ns) {
        EXPECT_NEAR(static_cast<double>(gap), 1.25e6, 70.0);
      }
    }
  }
  EXPECT_GT(after_change, 10u);
  EXPECT_GT(t.rises.back(), switched_ns);
  // Each pulse ends 20 us after it began.
  ASSERT_GE(t.falls.size(), t.rises.size() - 1);
  for (std::size_t i = 0; i + 1 < t.rises.size(); ++i)
    EXPECT_NEAR(static_cast<double>(t.falls[i] - t.rises[i]), 20e3, 70.0) << "pulse " << i;
}

struct FaultCase {
  const char *fault;  // "" for none
  uint32_t miso_pull;
  uint8_t identity;
  bool pulses;
};
void PrintTo(const FaultCase &c, std::ostream *os) {
  *os << (*c.fault ? c.fault : "none") << (c.miso_pull == GPIO_PULLUP ? " pull-up" : " pull-down");
}

class KitThermoFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(KitThermoFault, TheChipAnswersAsItsFaultSwitchesSay) {
  static FaultCase c;
  c = GetParam();
  static std::vector<uint8_t> id;
  ThermoBoard t([] {
    boot();
    spi_setup(c.miso_pull);
    id = read_regs(Thermo::kId, 1);
    write_reg(Thermo::kConf, 0x08 | 3);  // 200 Hz
    HAL_Delay(20);
  });
  if (*c.fault) {
    ASSERT_TRUE(t.thermo.faults().set(c.fault));
  }
  t.watch_data_ready();
  t.board.run_ms(25);
  EXPECT_EQ(id, std::vector<uint8_t>{c.identity});
  EXPECT_EQ(t.rises.empty(), !c.pulses);
  EXPECT_EQ(t.diag().all().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KitThermoFault,
    ::testing::Values(FaultCase{"", GPIO_PULLDOWN, 0x5A, true},
                      // Absent: nobody drives the data line; the master reads its pull.
                      FaultCase{"absent", GPIO_PULLUP, 0xFF, false},
                      FaultCase{"absent", GPIO_PULLDOWN, 0x00, false},
                      FaultCase{"wrong_identity", GPIO_PULLUP, 0xA5, true},
                      FaultCase{"data_ready_stuck", GPIO_PULLUP, 0x5A, false}));

TEST(KitWorldClock, StepsTheWorldEveryStepOnTheWireClockAcrossTheClockSwitch) {
  sim::StaticWorld world;
  McuBoard b([] {
    HAL_Init();
    HAL_Delay(3);
    EXPECT_EQ(clock_168mhz(), HAL_OK);
  });
  auto &clock = b.board().emplace_part<sim::kit::WorldClock>(world, 250'000);
  b.run_us(10'100);
  EXPECT_EQ(&clock.world(), &world);
  EXPECT_EQ(world.steps(), 40u);
  EXPECT_EQ(world.state().time_ns, 10'000'000u);
}

// ---- a chip that joins the machine by its entry alone

// The thermometer as a machine's chip: its record, add function, faults and observation, all in
// its entry; nothing of the machine, the scenarios or the runner changes for it.
struct ThermoRecord {
  bool present = true;
  sim::kit::DeviceFaults faults;
};
sim::machine::ChipEntry thermometer(std::shared_ptr<ThermoRecord> record) {
  using sim::machine::Machine;
  return {.name = "thermometer",
          .faults = {"absent", "wrong_identity"},
          .add =
              [record](Machine &m) {
                if (!record->present) return;
                m.board().emplace_part<Thermo>(m.mcu(), m.world()).faults() = record->faults;
              },
          .config_faults = [record](sim::machine::MachineConfig &) { return &record->faults; },
          .faults_of = [](Machine &m) -> sim::kit::DeviceFaults * {
            Thermo *t = m.part<Thermo>();
            return t ? &t->faults() : nullptr;
          },
          .describe =
              [](Machine &m, std::vector<std::string> &lines) {
                if (Thermo *t = m.part<Thermo>())
                  lines.push_back("thermometer faults: " + t->faults().describe());
              }};
}

std::vector<sim::machine::ChipEntry> with_thermometer(std::shared_ptr<ThermoRecord> record) {
  std::vector<sim::machine::ChipEntry> chips = sim::machine::chip_registry();
  chips.push_back(thermometer(std::move(record)));
  return chips;
}

sim::run::Scenario thermometer_fault(const std::string &fault, double at_s) {
  const std::string text = "[run]\nduration_s = 1.0\n[[fault]]\nat_s = " + std::to_string(at_s) +
                           "\nchip = \"thermometer\"\nfault = \"" + fault + "\"\n";
  return sim::record::read_scenario(text, "thermo.toml",
                                    sim::run::scenario_rules(with_thermometer(nullptr)));
}

TEST(ChipEntry, AScenarioNamesTheNewChipAndOnlyTheFaultsItsEntryOffers) {
  EXPECT_EQ(thermometer_fault("wrong_identity", 0).faults.at(0).chip, "thermometer");
  try {
    thermometer_fault("frame_loss", 0);
    ADD_FAILURE() << "a fault the thermometer does not model was taken";
  } catch (const sim::record::ScenarioError &e) {
    EXPECT_STREQ(e.what(),
                 "thermo.toml:3: fault: the thermometer does not model 'frame_loss' (it offers "
                 "absent, wrong_identity)");
  }
  // A machine without the entry knows no such chip.
  EXPECT_THROW(sim::run::parse_scenario("[[fault]]\nchip = \"thermometer\"\nfault = \"absent\"\n",
                                        "plain.toml"),
               sim::record::ScenarioError);
}

TEST(ChipEntry, TheNewChipIsFaultedFromPowerOnSwitchedAtRunTimeAndObservedThroughItsEntry) {
  auto record = std::make_shared<ThermoRecord>();
  // A fault at 0 s goes into the chip's record before the machine is built, as for any chip.
  sim::machine::MachineConfig config;
  config.extra_chips = {thermometer(record)};
  sim::run::configure_chips(config, thermometer_fault("wrong_identity", 0));
  std::vector<uint8_t> before, after;
  McuBoard b(
      [&] {
        boot();
        spi_setup(GPIO_PULLUP);
        before = read_regs(Thermo::kId, 1);
        HAL_Delay(2);  // the chip is switched absent meanwhile
        after = read_regs(Thermo::kId, 1);
      },
      {}, config.extra_chips);
  sim::machine::Machine &m = b.machine();
  ASSERT_NE(m.part<Thermo>(), nullptr);
  b.board().run_until([&] { return !before.empty(); }, 50 * kMs);
  const sim::run::FaultEvent absent{.chip = "thermometer", .fault = "absent"};
  EXPECT_EQ(sim::run::apply_fault(m, absent), sim::run::FaultApplied::kActs);
  b.run_ms(5);
  EXPECT_EQ(before, std::vector<uint8_t>{0xA5});
  EXPECT_EQ(after, std::vector<uint8_t>{0xFF});  // nobody drives the data line: the pull-up
  std::vector<std::string> lines;
  sim::run::report_board_state(m, lines);
  EXPECT_NE(lines.back().find("thermometer faults: absent,wrong_identity"), std::string::npos)
      << lines.back();
}

}  // namespace
