// The magnetometer driver on the booted firmware against the board's IST8310 model: the reset
// pulse, the identity read and the configuration writes; a sample read by DMA after the
// data-ready edge, converted into the field the chip was given; and the failure results, none
// of which stops anything but the thread that calls the driver.
//
// Nothing in the firmware calls the driver, so the firmware's own threads are replaced at kernel
// start by a test thread (runs the test's bodies) and a witness thread (counts its periods: the
// rest of the system is still running).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "cmsis_os2.h"
#include "device/ist8310.h"
#include "sim/devices/ist8310.h"
#include "sim/machine/firmware_machine.h"
#include "sim/machine/machine.h"
#include "sim_rtos.h"

namespace {

using sim::devices::FieldTesla;
using sim::kit::Fault;
constexpr std::uint64_t kMs = 1'000'000;

std::function<void()> g_body;
bool g_pending = false, g_done = false;
std::uint32_t g_witness = 0;

void test_thread(void *) {
  while (true) {
    if (g_pending) {
      g_pending = false;
      g_body();
      g_done = true;
    }
    osDelay(1);
  }
}

void witness_thread(void *) {
  while (true) {
    ++g_witness;
    osDelay(1);
  }
}

void add_threads() {
  osThreadAttr_t attr = {};
  attr.stack_size = 4096;
  attr.priority = osPriorityNormal;
  attr.name = "test";
  osThreadNew(test_thread, nullptr, &attr);
  attr.name = "witness";
  osThreadNew(witness_thread, nullptr, &attr);
}

sim::machine::MachineConfig board_config(sim::machine::Fitted<sim::devices::Ist8310Options> mag) {
  sim::machine::MachineConfig c;
  c.magnetometer = mag;
  c.record.push_back({sim::PG(6), "cmps_rst"});
  c.record.push_back({sim::PG(3), "cmps_int"});
  return sim::machine::firmware_machine_without_threads(add_threads, c);
}

sim::machine::Fitted<sim::devices::Ist8310Options> quiet() {
  sim::machine::Fitted<sim::devices::Ist8310Options> m;
  m.noise = false;
  return m;
}

class MagBoard : public sim::machine::Machine {
 public:
  explicit MagBoard(sim::machine::Fitted<sim::devices::Ist8310Options> mag = quiet())
      : Machine(board_config(mag)) {
    g_body = nullptr;
    g_pending = g_done = false;
    g_witness = 0;
  }
  sim::devices::Ist8310 &chip() { return *part<sim::devices::Ist8310>(); }
  // Runs `body` in the test thread; true when it finished within `max_ns`.
  bool run(std::function<void()> body, std::uint64_t max_ns = 1000 * kMs) {
    g_body = std::move(body);
    g_done = false;
    g_pending = true;
    return run_until([] { return g_done; }, max_ns) == sim::Ending::kConditionMet;
  }
  std::size_t misuse() { return mcu().diag().count(sim::DiagKind::kMisuse); }
};

constexpr IST8310_Cali_t kUnit = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};

// Times at which a recorded pin changed, and to which level.
std::vector<std::pair<std::uint64_t, bool>> edges(sim::Mcu &mcu, sim::Pin pin) {
  std::vector<std::pair<std::uint64_t, bool>> out;
  const auto &signals = mcu.waves().signals();
  for (const auto &c : mcu.waves().changes())
    if (signals[c.signal].pin == pin) out.push_back({c.ns, c.level});
  return out;
}

TEST(Ist8310OnTheBoard, InitialisationPulsesResetWaitsForTheChipAndConfiguresItInOrder) {
  MagBoard b;
  IST8310_t mag = {};
  int8_t init = 9;
  std::uint64_t before_ns = 0;
  ASSERT_TRUE(b.run([&] {
    before_ns = sim::core().now_ns();
    init = IST8310_Init(&mag, &kUnit);
  }));
  ASSERT_EQ(init, 0);
  EXPECT_EQ(mag.cali, &kUnit);

  // Held low from start-up, released once by the driver after holding it low for its 50 ms.
  const auto rst = edges(b.mcu(), sim::PG(6));
  ASSERT_FALSE(rst.empty());
  EXPECT_TRUE(b.mcu().level(sim::PG(6)));
  EXPECT_TRUE(rst.back().second);
  EXPECT_GE(rst.back().first - before_ns, 49 * kMs);
  // The chip was asked nothing before its start-up time was over, and then answered.
  EXPECT_EQ(b.chip().refused_while_starting(), 0u);
  EXPECT_TRUE(b.chip().ready());
  EXPECT_GE(b.chip().ready_at_ns() - rst.back().first, 50 * kMs);

  const auto &w = b.chip().writes();
  ASSERT_EQ(w.size(), 4u);
  const std::uint8_t want[4][2] = {{0x0B, 0x08}, {0x41, 0x09}, {0x42, 0xC0}, {0x0A, 0x0B}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w[i].reg, want[i][0]) << i;
    EXPECT_EQ(w[i].value, want[i][1]) << i;
  }
  // Mode 0x0B runs the chip continuously at 200 Hz; with nobody reading the samples the
  // active-low data-ready line stays asserted.
  EXPECT_TRUE(b.chip().continuous());
  const std::uint64_t n = b.chip().measurements();
  b.run_for(100 * kMs);
  EXPECT_NEAR(static_cast<double>(b.chip().measurements() - n), 20.0, 1.0);
  EXPECT_FALSE(b.mcu().level(sim::PG(3)));
  EXPECT_EQ(b.misuse(), 0u);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kNotModelled), 0u);
}

TEST(Ist8310OnTheBoard,
     ASampleReadByDmaAfterTheDataReadyEdgeGivesTheCalibratedFieldOnTheRightAxes) {
  MagBoard b;
  IST8310_t mag = {};
  ASSERT_TRUE(b.run([&] { ASSERT_EQ(IST8310_Init(&mag, &kUnit), 0); }));
  struct Case {
    const char *what;
    FieldTesla field;  // body frame: forward, left, up
    IST8310_Cali_t cali;
  };
  const Case cases[] = {
      {"forward, right and down", {20e-6, -5e-6, -40e-6}, kUnit},
      {"back, left and up", {-30e-6, 12e-6, 44e-6}, kUnit},
      {"each axis its own offset and scale",
       {21e-6, 3e-6, -44e-6},
       {{1.0f, -2.0f, 0.5f}, {2.0f, 0.5f, -1.0f}}},
  };
  for (const Case &c : cases) {
    b.chip().set_field(c.field);
    mag.cali = &c.cali;
    bool first = false, second = false, line_cleared = false;
    int8_t start = 9, parse = 9;
    uint32_t done = 0;
    ASSERT_TRUE(b.run([&] {
      // The first sample may predate the new field; reading it releases the line, and the next
      // measurement pulls it down again.
      first = IST8310_WaitNew(20);
      IST8310_StartDmaRecv();
      IST8310_WaitDmaCplt();
      line_cleared = b.mcu().level(sim::PG(3));
      second = IST8310_WaitNew(20);
      start = IST8310_StartDmaRecv();
      done = IST8310_WaitDmaCplt();
      parse = IST8310_Parse(&mag);
    })) << c.what;
    EXPECT_TRUE(first) << c.what;
    EXPECT_TRUE(line_cleared) << c.what << ": reading the data releases the line";
    EXPECT_TRUE(second) << c.what;
    EXPECT_EQ(start, 0) << c.what;
    EXPECT_EQ(done & IST8310_SIGNAL_DMA_CPLT, IST8310_SIGNAL_DMA_CPLT) << c.what;
    EXPECT_EQ(parse, 0) << c.what;

    std::int16_t raw[3];
    sim::devices::Ist8310::raw_for(c.field, 0, raw);
    const IST8310_Cali_t &k = c.cali;
    EXPECT_FLOAT_EQ(mag.magn.x, (raw[0] * 0.15f - k.magn_offset.x) * k.magn_scale.x) << c.what;
    EXPECT_FLOAT_EQ(mag.magn.y, (raw[1] * 0.15f - k.magn_offset.y) * k.magn_scale.y) << c.what;
    EXPECT_FLOAT_EQ(mag.magn.z, (-raw[2] * 0.15f - k.magn_offset.z) * k.magn_scale.z) << c.what;
    if (&k == &kUnit) {
      // Independently of the register values: 0.3 uT a count, 0.15 units a count, so each axis
      // reads half the field in microtesla, with the body's own signs.
      EXPECT_NEAR(mag.magn.x, 0.5 * c.field.x * 1e6, 0.1) << c.what;
      EXPECT_NEAR(mag.magn.y, 0.5 * c.field.y * 1e6, 0.1) << c.what;
      EXPECT_NEAR(mag.magn.z, 0.5 * c.field.z * 1e6, 0.1) << c.what;
    }
  }
  EXPECT_EQ(b.misuse(), 0u);
}

TEST(Ist8310OnTheBoard, NullArgumentsAndASecondInitialisationLeaveResetLineAndChipAlone) {
  MagBoard b;
  IST8310_t mag = {};
  int8_t no_record = 9, no_cali = 9, first = 9, second = 9;
  std::size_t rst_edges_before = 0;
  std::uint32_t second_ticks = 99;
  ASSERT_TRUE(b.run([&] {
    rst_edges_before = edges(b.mcu(), sim::PG(6)).size();
    no_record = IST8310_Init(nullptr, &kUnit);
    no_cali = IST8310_Init(&mag, nullptr);
  }));
  EXPECT_EQ(no_record, -2);
  EXPECT_EQ(no_cali, -2);
  EXPECT_EQ(edges(b.mcu(), sim::PG(6)).size(), rst_edges_before);
  EXPECT_TRUE(b.chip().in_reset());

  ASSERT_TRUE(b.run([&] { first = IST8310_Init(&mag, &kUnit); }));
  ASSERT_EQ(first, 0);
  const std::size_t writes = b.chip().writes().size();
  const std::size_t rst_edges = edges(b.mcu(), sim::PG(6)).size();
  ASSERT_TRUE(b.run([&] {
    const uint32_t t0 = osKernelGetTickCount();
    second = IST8310_Init(&mag, &kUnit);
    second_ticks = osKernelGetTickCount() - t0;
  }));
  EXPECT_EQ(second, -3);
  EXPECT_EQ(second_ticks, 0u);
  EXPECT_EQ(b.chip().writes().size(), writes);
  EXPECT_EQ(edges(b.mcu(), sim::PG(6)).size(), rst_edges);
  EXPECT_TRUE(b.chip().continuous()) << "the running chip was not reset";
}

// Each case boots its own firmware (the driver's state lives until power-off), so each is its
// own test and runs in its own process.
struct Unanswering {
  const char *what;
  Fault fault;  // kCount_: none
  std::uint64_t reset_ns;
};

void PrintTo(const Unanswering &u, std::ostream *os) {
  *os << u.what;
}

class Ist8310Unanswering : public ::testing::TestWithParam<Unanswering> {};

TEST_P(Ist8310Unanswering, IsRefusedAsAWrongChipAndLeftUnconfiguredWhileTheRestRunsOn) {
  const Unanswering &c = GetParam();
  sim::machine::Fitted<sim::devices::Ist8310Options> m = quiet();
  if (c.fault != Fault::kCount_) m.faults.set(c.fault);
  m.reset_ns = c.reset_ns;
  MagBoard b(m);
  IST8310_t mag = {};
  int8_t init = 9, start = 9;
  bool news = true;
  std::uint32_t witness = 0;
  ASSERT_TRUE(b.run([&] {
    init = IST8310_Init(&mag, &kUnit);
    news = IST8310_WaitNew(20);
    witness = g_witness;
    start = IST8310_StartDmaRecv();
  }));
  EXPECT_EQ(init, -4);
  EXPECT_FALSE(news);
  EXPECT_TRUE(b.chip().writes().empty());
  EXPECT_FALSE(b.chip().continuous());
  EXPECT_GE(witness, 118u) << "the other thread ran all along: 50 + 50 + 20 ticks";
  // A chip that answers takes the read (whose completion nobody is registered for); one that
  // does not acknowledge makes the read fail at once instead of leaving it pending.
  const bool answers = c.fault == Fault::kWrongIdentity || c.fault == Fault::kCount_;
  EXPECT_EQ(start, answers ? 0 : -1);
  EXPECT_EQ(b.misuse(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, Ist8310Unanswering,
    ::testing::Values(Unanswering{"WrongIdentity", Fault::kWrongIdentity, 50 * kMs},
                      Unanswering{"Absent", Fault::kAbsent, 50 * kMs},
                      Unanswering{"NoAcknowledgeAfterItsAddress", Fault::kNoAcknowledge, 50 * kMs},
                      // Slower to start than the driver waits: taken for a wrong chip, no retry.
                      Unanswering{"StillStartingUp", Fault::kCount_, 60 * kMs}),
    [](const ::testing::TestParamInfo<Unanswering> &i) { return std::string(i.param.what); });

TEST(Ist8310OnTheBoard, ANackMidTransferFailsThatReadAtOnceAndTheNextReadWorks) {
  MagBoard b;
  IST8310_t mag = {};
  b.chip().set_field({20e-6, 0, 0});
  int8_t refused = 9, later = 9;
  bool news = false;
  ASSERT_TRUE(b.run([&] {
    ASSERT_EQ(IST8310_Init(&mag, &kUnit), 0);
    news = IST8310_WaitNew(20);
    b.chip().faults().set(Fault::kNoAcknowledge);
    refused = IST8310_StartDmaRecv();  // the register byte is not acknowledged
    b.chip().faults().clear(Fault::kNoAcknowledge);
    later = IST8310_StartDmaRecv();
    IST8310_WaitDmaCplt();
    IST8310_Parse(&mag);
  }));
  EXPECT_TRUE(news);
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(later, 0);
  EXPECT_NEAR(mag.magn.x, 10.0, 0.1);
  EXPECT_EQ(b.misuse(), 0u);
}

TEST(Ist8310OnTheBoard, AStuckDataReadyLineHoldsOnlyTheThreadThatWaitsForIt) {
  sim::machine::Fitted<sim::devices::Ist8310Options> m = quiet();
  m.faults.set(Fault::kDataReadyStuck);
  MagBoard b(m);
  IST8310_t mag = {};
  bool news = true;
  ASSERT_TRUE(b.run([&] {
    ASSERT_EQ(IST8310_Init(&mag, &kUnit), 0);
    news = IST8310_WaitNew(50);
  }));
  EXPECT_FALSE(news);

  // Waiting without limit: the test thread stays there; the witness, the chip and the
  // simulator go on.
  const std::uint32_t witness = g_witness;
  const std::uint64_t samples = b.chip().measurements();
  bool forever = false;
  EXPECT_FALSE(b.run([&] { forever = IST8310_WaitNew(osWaitForever); }, 300 * kMs));
  EXPECT_NEAR(static_cast<double>(g_witness - witness), 300.0, 2.0);
  EXPECT_NEAR(static_cast<double>(b.chip().measurements() - samples), 60.0, 1.0);
  EXPECT_EQ(b.board().ending(), sim::Ending::kRanToEnd);

  // Once the line works again, the next sample's edge releases the waiting thread.
  b.chip().faults().clear(Fault::kDataReadyStuck);
  ASSERT_EQ(b.run_until([] { return g_done; }, 20 * kMs), sim::Ending::kConditionMet);
  EXPECT_TRUE(forever);
  EXPECT_EQ(b.misuse(), 0u);
}

}  // namespace
