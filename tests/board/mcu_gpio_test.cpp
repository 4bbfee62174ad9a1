// GPIO pins: level resolution from mode, pull, latch and device drivers; the library's pin
// operations; external interrupts through SYSCFG and EXTI; clock gating; waveform recording.
#include <sstream>

#include "mcu_fixture.h"
#include "sim/mcu/pinmux.h"

using namespace fx;
using sim::PinDriver;

namespace {

// One row of the level table: the set-up of PD2, what else acts on the line, and then the two
// expected results. The latch is given in input and analog rows too, to show that it has no say
// there.
struct LevelCase {
  const char *what;
  uint32_t mode, pull;
  GPIO_PinState latch;
  int device;  // -1 none, 0 pulls low (open drain), 1 pushes high
  bool board_pullup;
  bool level;
  bool short_circuit;
};

class PinLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(PinLevel, FollowsModePullLatchAndDrivers) {
  // Declared first and assigned afterwards, because an initializer on a static runs once per
  // process and later rows would then be tested with the values of the first.
  static LevelCase c;
  c = GetParam();
  bool read = false;
  sim::McuConfig cfg;
  cfg.board_pullups = c.board_pullup ? std::vector<sim::Pin>{sim::PD(2)} : std::vector<sim::Pin>{};
  McuBoard b(
      [&] {
        __HAL_RCC_GPIOD_CLK_ENABLE();
        // The latch is written before the mode, so an output row comes up at the level its row
        // asks for instead of passing through the reset latch.
        HAL_GPIO_WritePin(GPIOD, GPIO_PIN_2, c.latch);
        pins(GPIOD, GPIO_PIN_2, c.mode, c.pull);
        read = HAL_GPIO_ReadPin(GPIOD, GPIO_PIN_2) == GPIO_PIN_SET;
      },
      cfg);
  std::unique_ptr<PinDriver> dev;
  // The driver needs the finished board, yet it must be in place before run_ms lets the program
  // sample the pin. Otherwise a row such as "input reads what a device drives" would read its
  // pull-down.
  if (c.device >= 0) {
    dev = std::make_unique<PinDriver>(
        b.mcu(), sim::PD(2),
        c.device == 0 ? PinDriver::Kind::kOpenDrain : PinDriver::Kind::kPushPull);
    // Device 0 is open drain and set(false), which pulls low; device 1 is push-pull and set(true),
    // which drives high.
    dev->set(c.device == 1);
  }
  b.run_ms(1);
  EXPECT_EQ(read, c.level) << c.what;
  // In the analog row a device pushes the line high while the library reads zero, so the line's
  // own level is not held against the expected read.
  if (c.mode != GPIO_MODE_ANALOG) {
    EXPECT_EQ(b.mcu().level(sim::PD(2)), c.level) << c.what;
  }
  // Compared for equality, so rows with a single driver, or drivers that agree, also prove that no
  // short circuit is reported for them.
  EXPECT_EQ(b.mcu().diag().contains(sim::DiagKind::kMisuse, "short circuit"), c.short_circuit)
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PinLevel,
    ::testing::Values(LevelCase{"push-pull drives its latch high", GPIO_MODE_OUTPUT_PP, GPIO_NOPULL,
                                GPIO_PIN_SET, -1, false, true, false},
                      LevelCase{"push-pull drives its latch low", GPIO_MODE_OUTPUT_PP, GPIO_PULLUP,
                                GPIO_PIN_RESET, -1, false, false, false},
                      LevelCase{"open drain released floats low", GPIO_MODE_OUTPUT_OD, GPIO_NOPULL,
                                GPIO_PIN_SET, -1, false, false, false},
                      LevelCase{"open drain released reads its pull-up", GPIO_MODE_OUTPUT_OD,
                                GPIO_PULLUP, GPIO_PIN_SET, -1, false, true, false},
                      LevelCase{"open drain released reads the board resistor", GPIO_MODE_OUTPUT_OD,
                                GPIO_NOPULL, GPIO_PIN_SET, -1, true, true, false},
                      LevelCase{"wired-AND: a device pulls the released line low",
                                GPIO_MODE_OUTPUT_OD, GPIO_PULLUP, GPIO_PIN_SET, 0, false, false,
                                false},
                      LevelCase{"open drain low against a device pushing high", GPIO_MODE_OUTPUT_OD,
                                GPIO_PULLUP, GPIO_PIN_RESET, 1, false, false, true},
                      LevelCase{"push-pull high against a device pulling low", GPIO_MODE_OUTPUT_PP,
                                GPIO_NOPULL, GPIO_PIN_SET, 0, false, false, true},
                      LevelCase{"input reads its pull-down", GPIO_MODE_INPUT, GPIO_PULLDOWN,
                                GPIO_PIN_SET, -1, false, false, false},
                      LevelCase{"input reads what a device drives", GPIO_MODE_INPUT, GPIO_PULLDOWN,
                                GPIO_PIN_RESET, 1, false, true, false},
                      LevelCase{"input without pull floats low", GPIO_MODE_INPUT, GPIO_NOPULL,
                                GPIO_PIN_SET, -1, false, false, false},
                      LevelCase{"analog reads zero", GPIO_MODE_ANALOG, GPIO_NOPULL, GPIO_PIN_SET, 1,
                                false, false, false}));

// The pin starts from a set latch and is toggled twice, giving 1, 0, 1. After the final reset both
// the latch (ODR) and the sampled input (IDR) must show 0, which makes up the last two entries.
TEST(GpioLibrary, WriteReadAndToggleAPin) {
  std::vector<int> seen;
  McuBoard b([&] {
    __HAL_RCC_GPIOB_CLK_ENABLE();
    pins(GPIOB, GPIO_PIN_0, GPIO_MODE_OUTPUT_PP, GPIO_PULLUP);
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_0, GPIO_PIN_SET);
    seen.push_back(HAL_GPIO_ReadPin(GPIOB, GPIO_PIN_0));
    HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_0);
    seen.push_back(HAL_GPIO_ReadPin(GPIOB, GPIO_PIN_0));
    HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_0);
    seen.push_back(HAL_GPIO_ReadPin(GPIOB, GPIO_PIN_0));
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_0, GPIO_PIN_RESET);
    seen.push_back(static_cast<int>(GPIOB->ODR & 1u));
    seen.push_back(static_cast<int>(GPIOB->IDR & 1u));
  });
  b.run_ms(1);
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 1, 0, 0}));
}

// The library's pin set-up reaches the port's model directly instead of through the register
// block (it runs at every switch of the bit-banged bus's data direction). It must leave the same
// words, levels and timeline as the same read-modify-writes through the registers: the same
// register accesses on top of the one library call.
struct SetUpCase {
  const char *what;
  uint32_t mode, pull, alternate;
};
void PrintTo(const SetUpCase &c, std::ostream *os) {
  *os << c.what;
}
class PinSetUp : public ::testing::TestWithParam<SetUpCase> {};

// Each case is run twice on a fresh board, once through HAL_GPIO_Init and once by hand, and the
// two records are compared. When the library's direct path changes, the manual sequence below is
// the reference it has to match in cost as well as in result.
TEST_P(PinSetUp, ThroughTheLibraryIsTheSameAsThroughTheRegisters) {
  static SetUpCase c;
  c = GetParam();
  struct Seen {
    std::uint64_t cycles = 0, entries = 0;
    std::array<std::uint32_t, 10> words{};
    bool level = false;
  };
  auto fly = [](bool library) {
    Seen seen;
    McuBoard b([&] {
      __HAL_RCC_GPIOB_CLK_ENABLE();
      // The latch is set beforehand, so a pin that becomes a driven output shows a high level,
      // which differs from the low of a floating pin.
      GPIOB->BSRR = GPIO_PIN_6;
      const sim::Core &core = sim::core();
      // Both counters are read inside the program, right around the set-up, so board start and the
      // clock enable stay out of the comparison.
      const std::uint64_t c0 = core.now(), e0 = core.entries();
      const uint32_t pos = 6, mode = c.mode & 3U;
      if (library) {
        GPIO_InitTypeDef g = {};
        g.Pin = GPIO_PIN_6;
        g.Mode = c.mode;
        g.Pull = c.pull;
        g.Speed = GPIO_SPEED_FREQ_HIGH;
        g.Alternate = c.alternate;
        HAL_GPIO_Init(GPIOB, &g);
      } else {
        sim::core().enter(sim::cost::kHalCall);  // the library call itself
        // The low two mode bits are 0 input, 1 output, 2 alternate function and 3 analog. Speed
        // and output type are written just for the two that drive the pin. GPIO_MODE_AF_OD is
        // 0x12, for example: 0x12 & 3 is 2, and bit 4 selects open drain.
        if (mode == 1U || mode == 2U) {
          MODIFY_REG(GPIOB->OSPEEDR, 3U << (2U * pos), GPIO_SPEED_FREQ_HIGH << (2U * pos));
          MODIFY_REG(GPIOB->OTYPER, 1U << pos, ((c.mode >> 4) & 1U) << pos);
        }
        if (mode != 3U) MODIFY_REG(GPIOB->PUPDR, 3U << (2U * pos), c.pull << (2U * pos));
        // AFR[0] holds pins 0 to 7 with four bits each, so pin 6 sits at bits 24 to 27 and
        // alternate function 4 becomes 0x04000000.
        if (mode == 2U) MODIFY_REG(GPIOB->AFR[0], 0xFU << (4U * pos), c.alternate << (4U * pos));
        // The mode goes last, so type, speed, pull and alternate function are already in place
        // when the pin starts to drive. Another order could give the same words but different
        // edges or timing.
        MODIFY_REG(GPIOB->MODER, 3U << (2U * pos), mode << (2U * pos));
      }
      seen.cycles = core.now() - c0;
      seen.entries = core.entries() - e0;
    });
    b.run_us(50);
    // The port is viewed as ten consecutive words, from MODER at index 0 through PUPDR at 3 to the
    // second AFR word at 9. They are read with peek, which adds no diagnostics to the list that
    // has to be empty below.
    const sim::Reg *r = reinterpret_cast<const sim::Reg *>(GPIOB);
    for (unsigned w = 0; w < seen.words.size(); ++w)
      seen.words[w] = b.mcu().peek(r[w]);
    seen.level = b.mcu().level(sim::PB(6));
    EXPECT_TRUE(b.mcu().diag().all().empty());
    return seen;
  };
  // The library run comes first and the register run second. Each builds and destroys its own
  // board inside the lambda, so nothing carries over between them.
  const Seen lib = fly(true), regs = fly(false);
  EXPECT_EQ(lib.cycles, regs.cycles);
  EXPECT_EQ(lib.entries, regs.entries);
  EXPECT_EQ(lib.words, regs.words);
  EXPECT_EQ(lib.level, regs.level);
  EXPECT_EQ((lib.words[0] >> 12) & 3U, c.mode & 3U);  // the set-up took place at all
  // Pin 6 has bits 12 and 13 in both words. An analog set-up skips PUPDR, so its field keeps the
  // reset value 0.
  EXPECT_EQ((lib.words[3] >> 12) & 3U, c.mode == GPIO_MODE_ANALOG ? 0U : c.pull);
}

INSTANTIATE_TEST_SUITE_P(
    Gpio, PinSetUp,
    ::testing::Values(SetUpCase{"push-pull output", GPIO_MODE_OUTPUT_PP, GPIO_PULLUP, 0},
                      SetUpCase{"open-drain alternate function", GPIO_MODE_AF_OD, GPIO_PULLUP,
                                GPIO_AF4_I2C1},
                      SetUpCase{"input with pull-down", GPIO_MODE_INPUT, GPIO_PULLDOWN, 0},
                      SetUpCase{"analog", GPIO_MODE_ANALOG, GPIO_NOPULL, 0}));

TEST(GpioLibrary, PortWithItsClockOffIgnoresWritesAndReportsMisuse) {
  // Starts as true so that the check for false fails if the program does not get as far as the
  // read.
  bool level = true;
  McuBoard b([&] {
    pins(GPIOE, GPIO_PIN_9, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
    HAL_GPIO_WritePin(GPIOE, GPIO_PIN_9, GPIO_PIN_SET);
    level = HAL_GPIO_ReadPin(GPIOE, GPIO_PIN_9) == GPIO_PIN_SET;
  });
  b.run_ms(1);
  EXPECT_FALSE(level);
  EXPECT_EQ(b.mcu().gpio().mode(sim::PE(9)), 0u);
  EXPECT_FALSE(b.mcu().level(sim::PE(9)));
  EXPECT_TRUE(b.mcu().diag().contains(sim::DiagKind::kMisuse, "clock off"));
}

// A set-up that would leave every word as it stands is still a write to each: with the clock off
// each is reported, with it on none is.
TEST(GpioLibrary, ASetUpThatChangesNoWordIsReportedOnlyWithTheClockOff) {
  // The pass without the clock shows that the reports exist, and the pass with it shows that the
  // clock alone silences them.
  for (const bool clocked : {false, true}) {
    McuBoard b([&] {
      if (clocked) __HAL_RCC_GPIOE_CLK_ENABLE();
      pins(GPIOE, GPIO_PIN_9, GPIO_MODE_INPUT, GPIO_NOPULL);  // the reset state
    });
    b.run_ms(1);
    EXPECT_EQ(
        b.mcu().diag().contains(sim::DiagKind::kMisuse, "GPIOE->PUPDR with the port clock off"),
        !clocked);
    EXPECT_EQ(
        b.mcu().diag().contains(sim::DiagKind::kMisuse, "GPIOE->MODER with the port clock off"),
        !clocked);
    // An input set-up writes the pull and the mode only. Speed, output type and alternate function
    // are left alone, which makes exactly two reports.
    EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), clocked ? 0u : 2u);
  }
}

// Six calls are made with one wrong argument each, and at least five misuse reports are expected.
// PA4 must still be in its reset mode and the port's latch word still zero afterwards.
TEST(GpioLibrary, BadArgumentsChangeNothing) {
  McuBoard b([&] {
    __HAL_RCC_GPIOA_CLK_ENABLE();
    GPIO_InitTypeDef g = {};
    g.Pin = GPIO_PIN_4;
    // The low two bits of 0x7 are 3, the analog mode, so a set-up that merely masked the value
    // would leave mode 3 where the test expects 0.
    g.Mode = 0x7;  // no such mode
    HAL_GPIO_Init(GPIOA, &g);
    HAL_GPIO_Init(nullptr, &g);
    HAL_GPIO_Init(GPIOA, nullptr);
    // The mode is made valid again so that the pull is the only thing wrong with the next call.
    g.Mode = GPIO_MODE_OUTPUT_PP;
    g.Pull = 3;
    HAL_GPIO_Init(GPIOA, &g);
    HAL_GPIO_WritePin(nullptr, GPIO_PIN_4, GPIO_PIN_SET);
    // A pointer to something that is not a port must read as reset instead of being dereferenced
    // as a register block.
    EXPECT_EQ(HAL_GPIO_ReadPin(reinterpret_cast<GPIO_TypeDef *>(&hspi1), GPIO_PIN_4),
              GPIO_PIN_RESET);
  });
  b.run_ms(1);
  EXPECT_EQ(b.mcu().gpio().mode(sim::PA(4)), 0u);
  EXPECT_EQ(b.mcu().gpio().read_odr(0), 0u);
  EXPECT_GE(b.mcu().diag().count(sim::DiagKind::kMisuse), 5u);
}

// Data-ready lines as the board has them: inputs with pull-up, interrupt on the falling edge.
void exti_setup() {
  HAL_Init();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOC_CLK_ENABLE();
  pins(GPIOC, GPIO_PIN_4 | GPIO_PIN_5, GPIO_MODE_IT_FALLING, GPIO_PULLUP);
  enable_irq(EXTI4_IRQn);
  enable_irq(EXTI9_5_IRQn);
}

TEST(Exti, FallingEdgeOnTheMappedPortRaisesTheLineAndClearsItsPendingBit) {
  McuBoard b([] {
    exti_setup();
    // PA4 pulled up, so that pulling it low is a real falling edge on line 4 of another port.
    pins(GPIOA, GPIO_PIN_4, GPIO_MODE_INPUT, GPIO_PULLUP);
  });
  // Open-drain drivers suit lines with a pull-up: set(false) pulls the line low and set(true) lets
  // the pull-up raise it again.
  PinDriver accl(b.mcu(), sim::PC(4), PinDriver::Kind::kOpenDrain);
  PinDriver other_port(b.mcu(), sim::PA(4), PinDriver::Kind::kOpenDrain);
  b.run_ms(1);
  accl.set(false);  // falling: one event
  b.run_us(10);
  accl.set(true);  // rising: none
  b.run_us(10);
  // This check and the one after the pull prove that PA4 really went from high to low. Without
  // them the missing second event could just mean that no edge took place.
  ASSERT_TRUE(b.mcu().gpio().level(sim::PA(4)));
  other_port.set(false);  // line 4 is mapped to port C: none
  b.run_us(10);
  ASSERT_FALSE(b.mcu().gpio().level(sim::PA(4)));
  ASSERT_EQ(count("exti"), 1);
  EXPECT_EQ(first("exti")->pin, GPIO_PIN_4);
  EXPECT_EQ(b.mcu().gpio().exti_pending(), 0u);
}

// The line stays unmasked in EXTI and only its interrupt is disabled in the NVIC, so the edge sets
// the pending bit but no handler runs to clear it.
TEST(Exti, EdgesWhileTheInterruptIsOffStayPendingUntilEnabled) {
  McuBoard b([] {
    exti_setup();
    HAL_NVIC_DisableIRQ(EXTI9_5_IRQn);
  });
  PinDriver gyro(b.mcu(), sim::PC(5), PinDriver::Kind::kOpenDrain);
  b.run_ms(1);
  gyro.set(false);
  b.run_us(10);
  EXPECT_EQ(count("exti"), 0);
  EXPECT_EQ(b.mcu().gpio().exti_pending(), 1u << 5);
  // Letting the line rise again must not withdraw the pending request, as it is the past edge and
  // not the present level that counts.
  gyro.set(true);
  // The interrupt is enabled from a scheduled event so that it happens while the simulated core is
  // running, and the run below then delivers the waiting edge.
  sim::core().schedule_in(10, [] { sim::core().enable_irq(EXTI9_5_IRQn); });
  b.run_us(10);
  ASSERT_EQ(count("exti"), 1);
  EXPECT_EQ(first("exti")->pin, GPIO_PIN_5);
}

TEST(Exti, APendingLineMaskedAtTheEdgeInterruptsWhenUnmasked) {
  // These are static because the program is a lambda without captures. The driver can be built
  // only once the board exists, so the pointer is filled in before the run starts.
  static PinDriver *accl;
  static uint32_t pending_while_masked;
  static int events_while_masked;
  McuBoard b([] {
    exti_setup();
    EXTI->IMR &= ~GPIO_PIN_4;
    sim::core().schedule_in(1000, [] { accl->set(false); });
    HAL_Delay(2);
    events_while_masked = fx::count("exti");
    // The value read also proves that the program got this far and that the edge arrived, which
    // the zero event count alone would not show.
    pending_while_masked = EXTI->PR;
    EXTI->IMR |= GPIO_PIN_4;
  });
  PinDriver d(b.mcu(), sim::PC(4), PinDriver::Kind::kOpenDrain);
  accl = &d;
  b.run_ms(10);
  EXPECT_EQ(events_while_masked, 0);
  EXPECT_EQ(pending_while_masked, GPIO_PIN_4);
  ASSERT_EQ(count("exti"), 1);
  EXPECT_EQ(first("exti")->pin, GPIO_PIN_4);
  EXPECT_EQ(b.mcu().gpio().exti_pending(), 0u);
}

TEST(Exti, ALineFollowsItsPortMappingAndTriggersWhenTheyAreRewritten) {
  McuBoard b([] {
    exti_setup();
    pins(GPIOA, GPIO_PIN_4, GPIO_MODE_INPUT, GPIO_PULLUP);
  });
  PinDriver pc4(b.mcu(), sim::PC(4), PinDriver::Kind::kOpenDrain);
  PinDriver pa4(b.mcu(), sim::PA(4), PinDriver::Kind::kOpenDrain);
  b.run_ms(1);
  // Line 4 moved from port C to port A.
  MODIFY_REG(SYSCFG->EXTICR[1], 0xFu, 0x0u);
  pc4.set(false);
  b.run_us(10);
  EXPECT_EQ(count("exti"), 0);
  pa4.set(false);
  b.run_us(10);
  EXPECT_EQ(count("exti"), 1);
  // Rising edges instead of falling ones.
  EXTI->FTSR &= ~GPIO_PIN_4;
  // With the falling trigger off and the rising one on, the release of PA4 is the second event and
  // the pull that follows adds none.
  EXTI->RTSR |= GPIO_PIN_4;
  pa4.set(true);
  b.run_us(10);
  EXPECT_EQ(count("exti"), 2);
  pa4.set(false);
  b.run_us(10);
  EXPECT_EQ(count("exti"), 2);
  // No trigger at all.
  EXTI->RTSR &= ~GPIO_PIN_4;
  // PA4 was left low by the step before, so this is a true rising edge and the count stays at 2
  // only because both triggers are off.
  pa4.set(true);
  b.run_us(10);
  EXPECT_EQ(count("exti"), 2);
}

TEST(GpioWatch, PlainAndTypeErasedWatchersSeeEachEdgeInOrderUntilUnwatched) {
  McuBoard b([] {
    __HAL_RCC_GPIOD_CLK_ENABLE();
    pins(GPIOD, GPIO_PIN_3, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
  });
  b.run_ms(1);
  std::vector<std::string> seen;
  sim::Gpio &g = b.mcu().gpio();
  const int erased = g.watch(sim::PD(3), [&](sim::Pin p, bool lv) {
    seen.push_back("erased " + sim::pin_name(p) + (lv ? " 1" : " 0"));
  });
  // The plain form takes a function pointer and a context pointer instead of a callable object, so
  // the list of seen edges is handed over as the context.
  const int plain = g.watch(
      sim::PD(3),
      [](void *context, sim::Pin p, bool lv) {
        static_cast<std::vector<std::string> *>(context)->push_back("plain " + sim::pin_name(p) +
                                                                    (lv ? " 1" : " 0"));
      },
      &seen);
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_3, GPIO_PIN_SET);
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_3, GPIO_PIN_SET);  // no change, no edge
  // With the first watcher gone the falling edge reaches just the plain one. Once that is removed
  // too, the last rising edge leaves no entry.
  g.unwatch(erased);
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_3, GPIO_PIN_RESET);
  g.unwatch(plain);
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_3, GPIO_PIN_SET);
  EXPECT_EQ(seen, (std::vector<std::string>{"erased PD3 1", "plain PD3 1", "plain PD3 0"}));
}

TEST(GpioWatch, AWatchAddedByAWatcherHearsTheSameEdgeAndOneRemovingItselfHearsNoMore) {
  McuBoard b([] {
    __HAL_RCC_GPIOD_CLK_ENABLE();
    pins(GPIOD, GPIO_PIN_3, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
  });
  b.run_ms(1);
  std::vector<std::string> seen;
  sim::Gpio &g = b.mcu().gpio();
  int second = 0;
  auto note = [&](const char *who, bool lv) {
    seen.push_back(std::string(who) + (lv ? " 1" : " 0"));
  };
  g.watch(sim::PD(3), [&](sim::Pin p, bool lv) {
    note("first", lv);
    // Zero stands for "not yet added", so the second watcher is registered on the first edge only.
    // The id is not reset on removal, which is why the third edge does not add it again.
    if (second != 0) return;
    second = g.watch(p, [&](sim::Pin, bool level) {
      note("second", level);
      // The watcher removes itself from inside its own call. That happens on the falling edge, by
      // which time the id has long been stored, and the walk over the watchers has to survive it.
      if (!level) g.unwatch(second);
    });
  });
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_3, GPIO_PIN_SET);
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_3, GPIO_PIN_RESET);
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_3, GPIO_PIN_SET);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"first 1", "second 1", "first 0", "second 0", "first 1"}));
}

// A written output's one watcher is called from the write itself; a waveform or an EXTI trigger
// on the same line still hears every edge beside it.
TEST(GpioWatch, ALoneWatcherOfAWrittenPinSharesItsEdgesWithTheWaveformAndTheExtiLine) {
  McuBoard b([] {
    __HAL_RCC_GPIOD_CLK_ENABLE();
    __HAL_RCC_SYSCFG_CLK_ENABLE();
    pins(GPIOD, GPIO_PIN_3, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
  });
  b.run_ms(1);
  sim::Gpio &g = b.mcu().gpio();
  std::vector<bool> heard;
  g.watch(sim::PD(3), [&](sim::Pin, bool lv) { heard.push_back(lv); });
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_3, GPIO_PIN_SET);
  // The waveform joins after the first rising edge, so it holds two changes, low and then high,
  // while the watcher has heard three.
  b.mcu().waves().add(sim::PD(3), "PD3", true);
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_3, GPIO_PIN_RESET);
  MODIFY_REG(SYSCFG->EXTICR[0], 0xFu << 12, 0x3u << 12);  // line 3 from port D
  EXTI->RTSR |= GPIO_PIN_3;
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_3, GPIO_PIN_SET);
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
  ASSERT_EQ(b.mcu().waves().changes().size(), 2u);
  EXPECT_FALSE(b.mcu().waves().changes()[0].level);
  EXPECT_TRUE(b.mcu().waves().changes()[1].level);
  EXPECT_EQ(g.exti_pending(), GPIO_PIN_3);
}

// A latch write settles the pin from what it knows of the pin's set-up; every change of that set-up
// between writes (mode, output type, pulls, a device's driver, a drive watch) must reach it.
TEST(GpioWatch, ALatchWriteFollowsEveryChangeOfWhatActsOnItsPin) {
  McuBoard b([] {
    __HAL_RCC_GPIOD_CLK_ENABLE();
    pins(GPIOD, GPIO_PIN_2, GPIO_MODE_OUTPUT_OD, GPIO_PULLUP);
  });
  b.run_ms(1);
  sim::Gpio &g = b.mcu().gpio();
  std::string heard;
  g.watch(sim::PD(2), [&](sim::Pin, bool lv) { heard += lv ? '1' : '0'; });
  std::unique_ptr<PinDriver> device;
  int drive_watch = 0;
  std::string drives;
  auto set = [](bool high) {
    HAL_GPIO_WritePin(GPIOD, GPIO_PIN_2, high ? GPIO_PIN_SET : GPIO_PIN_RESET);
  };
  // The steps run in order on one board and each starts from the pin state the previous one left,
  // so inserting or moving one changes the expected strings of those after it.
  struct Step {
    const char *what;
    std::function<void()> act;
    bool level;
    const char *heard;  // all edges so far
  };
  const std::vector<Step> steps = {
      {"open drain released: the pull-up", [&] { set(true); }, true, "1"},
      {"open drain low", [&] { set(false); }, false, "10"},
      {"no pull: released floats low",
       [&] {
         // The latch is still low from the step before, so taking the pull away and then releasing
         // the pin keeps the line low throughout and adds no edge.
         pins(GPIOD, GPIO_PIN_2, GPIO_MODE_OUTPUT_OD, GPIO_NOPULL);
         set(true);
       },
       false, "10"},
      {"a board resistor pulls it up", [&] { g.set_external_pull(sim::PD(2), sim::Pull::kUp); },
       true, "101"},
      {"low, then released to the resistor",
       [&] {
         set(false);
         set(true);
       },
       true, "10101"},
      {"a device pulls the line low",
       [&] {
         // The line was high through the board resistor, so the device pulling it low adds one
         // edge. It is held outside the step because it must keep pulling during the next one.
         device = std::make_unique<PinDriver>(b.mcu(), sim::PD(2), PinDriver::Kind::kOpenDrain);
         device->set(false);
       },
       false, "101010"},
      {"the latch cannot lift it",
       [&] {
         set(false);
         set(true);
       },
       false, "101010"},
      {"the device lets go", [&] { device.reset(); }, true, "1010101"},
      {"push-pull low",
       [&] {
         // The latch was left high, so the change to push-pull keeps the line high and only the
         // write that follows makes the falling edge.
         pins(GPIOD, GPIO_PIN_2, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
         set(false);
       },
       false, "10101010"},
      {"a drive watch hears the latch",
       [&] {
         drive_watch = g.watch_drive(
             sim::PD(2),
             [](void *context, sim::Pin, sim::Drive d) {
               *static_cast<std::string *>(context) += d == sim::Drive::kHigh ? 'H' : 'L';
             },
             &drives);
         set(true);
       },
       true, "101010101"},
      {"and no more once it is gone",
       [&] {
         g.unwatch_drive(drive_watch);
         set(false);
       },
       false, "1010101010"},
      {"an input reads the resistor, whatever its latch",
       [&] {
         // Leaving output mode frees a line that was driven low, so the resistor lifts it and adds
         // one edge. The two latch writes then add none.
         pins(GPIOD, GPIO_PIN_2, GPIO_MODE_INPUT, GPIO_NOPULL);
         set(true);
         set(false);
       },
       true, "10101010101"},
  };
  for (const Step &step : steps) {
    step.act();
    EXPECT_EQ(g.level(sim::PD(2)), step.level) << step.what;
    EXPECT_EQ(heard, step.heard) << step.what;
  }
  // The drive watch was in place for one latch change, from low to high, so a single H also proves
  // that its removal took effect.
  EXPECT_EQ(drives, "H");
}

TEST(GpioWatch, DriveWatchersHearOfEachChangeOfTheMcusOwnDriveOnTheirPinAndNothingElse) {
  McuBoard b([] { __HAL_RCC_GPIOD_CLK_ENABLE(); });
  b.run_ms(1);
  sim::Gpio &g = b.mcu().gpio();
  // Passed as the context of both watchers. It carries the model and the second watcher's id,
  // since a plain function has no captures through which to remove itself.
  struct Heard {
    sim::Gpio &g;
    std::vector<std::string> all;
    int once = 0;
  } heard{g, {}, 0};
  const int every = g.watch_drive(
      sim::PD(2),
      [](void *context, sim::Pin p, sim::Drive d) {
        // Indexed by the numeric value of the drive, so the order of the names has to follow that
        // of the enumeration: none, low, high.
        const char *name[] = {" none", " low", " high"};
        static_cast<Heard *>(context)->all.push_back(sim::pin_name(p) + name[static_cast<int>(d)]);
      },
      &heard);
  // One that leaves while the change that reached it is still being handed round.
  heard.once = g.watch_drive(
      sim::PD(2),
      [](void *context, sim::Pin, sim::Drive) {
        auto &h = *static_cast<Heard *>(context);
        h.all.push_back("once");
        h.g.unwatch_drive(h.once);
      },
      &heard);
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_2, GPIO_PIN_SET);  // an input: the latch alone drives nothing
  // The latch is already high, so becoming an output is itself the first change of drive. Both
  // watchers hear it in the order they were added, and the second then leaves.
  pins(GPIOD, GPIO_PIN_2, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_2, GPIO_PIN_RESET);
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_2, GPIO_PIN_RESET);  // no change
  {
    PinDriver device(b.mcu(), sim::PD(2), PinDriver::Kind::kOpenDrain);  // not the MCU's drive
    device.set(false);
  }
  pins(GPIOD, GPIO_PIN_3, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);  // another pin of the port
  pins(GPIOD, GPIO_PIN_2, GPIO_MODE_OUTPUT_OD, GPIO_PULLUP);  // still pulls low
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_2, GPIO_PIN_SET);         // open drain high: lets go
  // Removed while the pin is released, so the following write, which pulls low again, must not add
  // a fourth PD2 entry or any other.
  g.unwatch_drive(every);
  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_2, GPIO_PIN_RESET);
  EXPECT_EQ(heard.all, (std::vector<std::string>{"PD2 high", "once", "PD2 low", "PD2 none"}));
}

// A plain scan of the table serves as the reference for the lookup. Rows are compared by address,
// so a later duplicate of a row would not pass, and a combination without a route must give null.
TEST(Pinmux, EveryPinAndFunctionFindsTheFirstRowOfTheTableThatRoutesIt) {
  const std::span<const sim::AfRoute> routes = sim::af_routes();
  for (int port = 0; port < sim::kPortCount; ++port)
    for (int i = 0; i < 16; ++i)
      for (unsigned af = 0; af < 16; ++af) {
        const sim::Pin p{static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(i)};
        const sim::AfRoute *want = nullptr;
        for (const sim::AfRoute &r : routes)
          if (r.pin == p && r.af == af) {
            want = &r;
            break;
          }
        EXPECT_EQ(sim::af_route(p, af), want) << sim::pin_name(p) << " AF" << af;
      }
}

TEST(Pinmux, EachSignalsRowsAreVisitedInTableOrder) {
  const std::span<const sim::AfRoute> routes = sim::af_routes();
  for (int id = 0; id < sim::kPeripheralIdCount; ++id)
    for (int sig = 0; sig <= static_cast<int>(sim::AfSignal::kRx); ++sig) {
      const auto peripheral = static_cast<sim::PeripheralId>(id);
      const auto signal = static_cast<sim::AfSignal>(sig);
      std::vector<const sim::AfRoute *> want, got;
      for (const sim::AfRoute &r : routes)
        if (r.peripheral == peripheral && r.signal == signal) want.push_back(&r);
      // Addresses are collected, so the visit must pass references to the table's own rows, not
      // copies. For a pair without rows both lists are empty.
      sim::for_each_af_route(peripheral, signal, [&](const sim::AfRoute &r) { got.push_back(&r); });
      EXPECT_EQ(got, want) << "peripheral " << id << " signal " << sig;
    }
}

TEST(Waveforms, RecordsPinChangesAsVcd) {
  McuBoard b([] {
    HAL_Init();
    __HAL_RCC_GPIOG_CLK_ENABLE();
    pins(GPIOG, GPIO_PIN_6, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
    // The pin starts low, so three toggles give high, low, high, with a delay of at least one
    // millisecond between them.
    for (int i = 0; i < 3; ++i) {
      HAL_GPIO_TogglePin(GPIOG, GPIO_PIN_6);
      HAL_Delay(1);
    }
  });
  // Recording starts before the program runs, otherwise its first edge could be missed.
  b.mcu().record(sim::PG(6), "cmps_rst");
  b.run_ms(20);
  const auto &ch = b.mcu().waves().changes();
  ASSERT_EQ(ch.size(), 3u);
  EXPECT_TRUE(ch[0].level);
  EXPECT_FALSE(ch[1].level);
  EXPECT_GE(ch[1].ns - ch[0].ns, 1 * kMs);
  std::ostringstream vcd;
  b.mcu().waves().write_vcd(vcd, b.now_ns());
  std::string s = vcd.str();
  // In VCD each signal gets a short identifier, here "!" for the first one. A change is then a "#"
  // line with the time, followed by the value and that identifier, as in "1!".
  EXPECT_NE(s.find("$var wire 1 ! cmps_rst $end"), std::string::npos);
  EXPECT_NE(s.find("#" + std::to_string(ch[0].ns) + "\n1!"), std::string::npos);
  EXPECT_NE(s.find("#" + std::to_string(ch[1].ns) + "\n0!"), std::string::npos);
}

TEST(Waveforms, AStreamedRecordingWritesTheSameVcdAndKeepsNothingInMemory) {
  auto program = [] {
    HAL_Init();
    __HAL_RCC_GPIOG_CLK_ENABLE();
    pins(GPIOG, GPIO_PIN_6, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
    for (int i = 0; i < 6; ++i) {
      HAL_GPIO_TogglePin(GPIOG, GPIO_PIN_6);
      HAL_Delay(1);
    }
  };
  std::string held;
  {
    // The board lives in its own scope so that it is gone before the second one runs the same
    // program.
    McuBoard b(program);
    b.mcu().record(sim::PG(6), "cmps_rst");
    b.run_ms(20);
    std::ostringstream vcd;
    // Both recordings are closed at the same fixed end time, as the texts are compared character
    // by character.
    b.mcu().waves().write_vcd(vcd, 20 * kMs);
    held = vcd.str();
  }
  // The process id in the name keeps test processes running at the same time from writing to one
  // file.
  const std::string path = ::testing::TempDir() + "orvane_stream_" + std::to_string(::getpid());
  {
    McuBoard b(program);
    b.mcu().record(sim::PG(6), "cmps_rst");
    // The six toggles span at least 5 ms, so stopping after 2 ms leaves some of them to be written
    // straight to the file. The 18 ms below complete the same 20 ms as in the first run.
    b.run_ms(2);  // changes held so far go to the file first
    b.mcu().waves().stream_to(path);
    b.run_ms(18);
    EXPECT_TRUE(b.mcu().waves().changes().empty());
    // The stream is finished at the end time before the file is opened for reading, so that the
    // comparison sees the complete text.
    b.mcu().waves().finish_stream(20 * kMs);
  }
  std::ifstream in(path);
  std::stringstream streamed;
  streamed << in.rdbuf();
  EXPECT_EQ(streamed.str(), held);
  std::remove(path.c_str());
  // A path that cannot be opened must be reported at once by an exception, not by a recording that
  // silently goes nowhere.
  EXPECT_THROW(sim::Waveforms().stream_to("/nonexistent/w.vcd"), std::runtime_error);
}

}  // namespace
