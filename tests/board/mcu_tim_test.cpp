// Timers in PWM mode 1: period and pulse from PSC/ARR and the timer clock, compare preload taking
// effect at the next period, run-time ARR changes, start/stop and the main output enable, clock
// gating, and the library's refusal of bad arguments.
#include "mcu_fixture.h"

using namespace fx;

namespace {

// TIM1 as the board sets it up: 1 MHz count, 4000 steps, four PWM channels, pins on port E.
void tim1_setup(uint32_t pulse) {
  boot();
  __HAL_RCC_GPIOE_CLK_ENABLE();
  tim1_pwm(pulse);
  pins(GPIOE, GPIO_PIN_9 | GPIO_PIN_11 | GPIO_PIN_13 | GPIO_PIN_14, GPIO_MODE_AF_PP, GPIO_NOPULL,
       GPIO_AF1_TIM1);
}

// Rising and falling edge times of a recorded pin.
struct Edges {
  std::vector<uint64_t> rise, fall;
};
// Splits the recorded changes into rises and falls in recording order. It does not look at which
// pin changed, so a caller records a single pin. Entry i of both lists belongs to the same pulse
// only if the first change is a rise.
Edges edges(sim::Mcu &m) {
  Edges e;
  for (const auto &c : m.waves().changes())
    (c.level ? e.rise : e.fall).push_back(c.ns);
  return e;
}

TEST(Tim1, ComparePulseOf1500GivesA1500usPulseEvery4000us) {
  McuBoard b([] {
    tim1_setup(0);
    // Written straight to the register after set-up has switched compare preload on, so the value
    // waits for the first update event.
    htim1.Instance->CCR1 = 1500;
    HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_1);
  });
  b.mcu().record(sim::PE(9), "motor1");
  b.run_ms(30);
  sim::TimChannelView v = b.mcu().tim1().channel(1);
  EXPECT_TRUE(v.output_enabled);
  EXPECT_EQ(v.period_ns, 4000 * kUs);
  EXPECT_EQ(v.high_ns, 1500 * kUs);
  Edges e = edges(b.mcu());
  ASSERT_GE(e.rise.size(), 5u);
  ASSERT_GE(e.fall.size(), 5u);
  // The first period still runs with the compare value loaded at set-up (0): the output rises
  // from the second period on.
  for (std::size_t i = 0; i + 1 < e.rise.size(); ++i)
    EXPECT_EQ(e.rise[i + 1] - e.rise[i], 4000 * kUs);
  // The pin starts low, so each fall has a rise before it and there are never more falls than
  // rises; a pulse still high at the end of the run has no fall and is not measured.
  for (std::size_t i = 0; i < e.fall.size(); ++i)
    EXPECT_EQ(e.fall[i] - e.rise[i], 1500 * kUs);
  EXPECT_EQ(b.mcu().diag().all().size(), 0u);
}

TEST(Tim1, CompareWrittenMidPeriodTakesEffectAtTheNextPeriod) {
  McuBoard b([] {
    tim1_setup(1500);
    HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_2);
  });
  b.mcu().record(sim::PE(11));
  b.run_ms(10);
  // Somewhere inside a high phase of the running period.
  uint32_t cnt = b.mcu().tim1().counter();
  // Works out the wait until the count is next 500, well inside the 1500-step high phase. At a
  // count of 200 that is 300 us; at 3200 it is 800 us to the wrap plus 500, so 1300 us.
  uint64_t until_mid = cnt < 500 ? (500 - cnt) * kUs : (4000 - cnt + 500) * kUs;
  b.board().run_for(until_mid);
  ASSERT_EQ(b.mcu().tim1().counter(), 500u);
  uint64_t written = b.now_ns();
  b.mcu().tim1().write_register(14, 1000);  // CCR2, as a firmware store does
  b.run_ms(12);
  Edges e = edges(b.mcu());
  std::vector<uint64_t> widths;
  // The pulse in progress rose 500 us before the write and the one before it 4500 us before, so a
  // limit of 1000 us makes the running pulse widths[0]. Checking both sizes leaves out a pulse
  // that has not fallen yet.
  for (std::size_t i = 0; i < e.fall.size() && i < e.rise.size(); ++i)
    if (e.rise[i] > written - 1000 * kUs) widths.push_back(e.fall[i] - e.rise[i]);
  ASSERT_GE(widths.size(), 3u);
  EXPECT_EQ(widths[0], 1500 * kUs);  // the period in progress keeps its compare value
  EXPECT_EQ(widths[1], 1000 * kUs);
  EXPECT_EQ(widths[2], 1000 * kUs);
}

TEST(Tim4, AutoReloadChangedAtRunTimeSetsTheNewPeriod) {
  McuBoard b([] {
    boot();
    __HAL_RCC_TIM4_CLK_ENABLE();
    htim4.Instance = TIM4;
    htim4.Init.Prescaler = 167;
    htim4.Init.Period = 65535;
    ASSERT_EQ(HAL_TIM_PWM_Init(&htim4), HAL_OK);
    TIM_OC_InitTypeDef oc = {};
    oc.OCMode = TIM_OCMODE_PWM1;
    ASSERT_EQ(HAL_TIM_PWM_ConfigChannel(&htim4, &oc, TIM_CHANNEL_3), HAL_OK);
    HAL_TIM_PWM_Start(&htim4, TIM_CHANNEL_3);
  });
  b.run_ms(5);
  // 84 MHz / 168 / 65536: about 7.63 Hz.
  EXPECT_EQ(b.mcu().tim4().channel(3).period_ns, 65536ull * 2000ull);
  TIM4->PSC = 83;  // 1 MHz count from the next update on
  // Auto-reload preload was left off, so this limit applies at once, while the prescaler and the
  // compare value wait for the next update.
  __HAL_TIM_SET_AUTORELOAD(&htim4, 1136);
  TIM4->CCR3 = 568;
  // If the count is already past 1136, it first runs on to 65535 at the old 2 us per step. That
  // takes 131 ms at most, so 200 ms reaches the update and leaves many periods with the new
  // values.
  b.run_ms(200);
  sim::TimChannelView v = b.mcu().tim4().channel(3);
  EXPECT_EQ(v.period_ns, 1137 * kUs);
  EXPECT_EQ(v.high_ns, 568 * kUs);
}

TEST(Tim4, AutoReloadLoweredBelowTheCountLetsTheCounterRunOnToItsMaximum) {
  McuBoard b([] {
    boot();
    __HAL_RCC_TIM4_CLK_ENABLE();
    htim4.Instance = TIM4;
    htim4.Init.Prescaler = 167;  // 500 kHz count, 2 us per step
    htim4.Init.Period = 65535;
    ASSERT_EQ(HAL_TIM_Base_Init(&htim4), HAL_OK);
    ASSERT_EQ(HAL_TIM_Base_Start(&htim4), HAL_OK);
  });
  b.run_ms(20);
  sim::Tim &t = b.mcu().tim4();
  uint32_t count = t.counter();
  // The new limit of 1000 must lie below the current count, otherwise the counter would simply
  // wrap there and the long run to 65535 would not happen.
  ASSERT_GT(count, 1000u);
  uint64_t updates = t.updates();
  t.write_register(11, 1000);  // ARR, preload off: in effect at once
  // Up to 65535 first: (65536 - count) steps of 2 us.
  uint64_t to_wrap_ns = (65536ull - count) * 2000ull;
  // Stops two steps short of the wrap, so no update may have been counted yet.
  b.board().run_for(to_wrap_ns - 4000);
  EXPECT_EQ(t.updates(), updates);
  EXPECT_GT(t.counter(), 60000u);
  // Four steps further on, the counter has wrapped once and stands about two steps into the new
  // period.
  b.board().run_for(8000);
  EXPECT_EQ(t.updates(), updates + 1);
  EXPECT_LT(t.counter(), 10u);
  // Ten whole periods of 1001 steps end at the same place within a period, so exactly ten updates
  // join the one at the wrap.
  b.board().run_for(10 * 1001 * 2000ull);
  EXPECT_EQ(t.updates(), updates + 11);  // then every 1001 steps
}

TEST(Tim1, StopReleasesThePinAndTheMainOutput) {
  McuBoard b([] {
    // PWM mode 1 is high while the count is below the compare value, and the count never gets past
    // 3999.
    tim1_setup(4000);  // compare above the period: always high while running
    HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_1);
    HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_3);
    HAL_Delay(10);
    // The library clears the main output enable and stops the counter only once no channel is
    // enabled, so channel 3 keeps both on.
    HAL_TIM_PWM_Stop(&htim1, TIM_CHANNEL_1);
  });
  b.run_ms(5);
  EXPECT_TRUE(b.mcu().level(sim::PE(9)));
  EXPECT_TRUE(b.mcu().level(sim::PE(13)));
  b.run_ms(20);
  EXPECT_FALSE(b.mcu().tim1().channel(1).output_enabled);
  EXPECT_FALSE(b.mcu().level(sim::PE(9)));  // not driven, no pull
  EXPECT_TRUE(b.mcu().level(sim::PE(13)));  // channel 3 and the main output stay on
  EXPECT_TRUE(b.mcu().tim1().counting());
}

TEST(Tim1, ATimerWithItsClockOffDoesNothing) {
  McuBoard b([] {
    boot();
    htim1.Instance = TIM1;
    htim1.Init.Prescaler = 167;
    htim1.Init.Period = 3999;
    HAL_TIM_PWM_Init(&htim1);
    HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_1);
  });
  b.run_ms(20);
  EXPECT_FALSE(b.mcu().tim1().counting());
  // The reset value of the auto-reload register: the 3999 from the set-up never arrived.
  EXPECT_EQ(b.mcu().tim1().arr_active(), 0xFFFFu);
  EXPECT_FALSE(b.mcu().tim1().channel(1).output_enabled);
  EXPECT_TRUE(b.mcu().diag().contains(sim::DiagKind::kMisuse, "TIM1 with its clock off"));
}

// What the firmware saw of a run: a checksum of counter reads and pin reads, the platform entries
// made and where virtual time stood.
struct Seen {
  uint64_t sum = 0, entries = 0, ns = 0;
  friend bool operator==(const Seen &, const Seen &) = default;
};

// Runs the same firmware with or without observers and returns what it saw. Time advances in the
// same twenty 1 ms pieces either way, so the observing calls are the only difference between two
// runs.
Seen run_observed(bool observe) {
  static uint64_t sum;
  // The static keeps its value between calls, so without this the second run would start from the
  // first run's sum.
  sum = 0;
  McuBoard b([] {
    tim1_setup(1500);
    HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_1);
    pins(GPIOE, GPIO_PIN_2, GPIO_MODE_INPUT, GPIO_NOPULL);
    for (;;) {
      // Multiplying by 31 makes the sum depend on the order of the readings as well as their
      // values, so a single read shifted by one count changes the result. Unsigned overflow just
      // wraps.
      sum = sum * 31 + TIM1->CNT + HAL_GPIO_ReadPin(GPIOE, GPIO_PIN_9) * 7u;
      HAL_Delay(1);
    }
  });
  if (observe) {
    b.mcu().record(sim::PE(9));
    b.mcu().gpio().watch(sim::PE(11), [](sim::Pin, bool) {});
  }
  for (int i = 0; i < 20; ++i) {
    b.run_ms(1);
    if (observe) {
      (void)b.mcu().level(sim::PE(9));
      (void)b.mcu().tim1().channel(1);
      (void)b.mcu().peek(TIM1->CNT);
    }
  }
  if (observe) {
    EXPECT_GT(b.mcu().waves().changes().size(), 4u);
  }
  return {sum, sim::core().entries(), b.now_ns()};
}

TEST(Observation, RecordingWatchingAndQueriesNeverChangeTheRun) {
  Seen plain = run_observed(false);
  Seen observed = run_observed(true);
  // A zero sum would mean the firmware never reached its loop, and two such runs would compare
  // equal without proving anything.
  EXPECT_NE(plain.sum, 0u);
  EXPECT_EQ(plain, observed);
}

struct BadCall {
  const char *what;
  HAL_StatusTypeDef (*call)();
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const BadCall &c, std::ostream *os) {
  *os << c.what;
}

class TimBadInput : public ::testing::TestWithParam<BadCall> {};

TEST_P(TimBadInput, ReturnsAnErrorAndChangesNothing) {
  static BadCall c;
  c = GetParam();
  // The starting values are the opposite of what is expected (HAL_OK and ones), so the test cannot
  // pass if the firmware lambda never ran.
  HAL_StatusTypeDef r = HAL_OK;
  uint32_t ccer = 1, ccr1 = 1;
  McuBoard b([&] {
    // Set-up enables no channel and leaves compare 1 at zero, so a nonzero CCER or CCR1 afterwards
    // comes from the refused call.
    tim1_setup(0);
    r = c.call();
    ccer = TIM1->CCER;
    ccr1 = TIM1->CCR1;
  });
  b.run_ms(10);
  EXPECT_EQ(r, HAL_ERROR) << c.what;
  EXPECT_EQ(ccer, 0u);
  EXPECT_EQ(ccr1, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimBadInput,
    ::testing::Values(BadCall{"null handle",
                              [] { return HAL_TIM_PWM_Start(nullptr, TIM_CHANNEL_1); }},
                      BadCall{"unknown instance",
                              [] {
                                static TIM_HandleTypeDef h;
                                // The address of an SPI handle, which matches no timer's register
                                // block.
                                h.Instance = reinterpret_cast<TIM_TypeDef *>(&hspi1);
                                return HAL_TIM_PWM_Init(&h);
                              }},
                      BadCall{"channel 0x2", [] { return HAL_TIM_PWM_Start(&htim1, 0x2); }},
                      BadCall{"channel 0x10", [] { return HAL_TIM_PWM_Start(&htim1, 0x10); }},
                      BadCall{"TIM10 has no channel 2",
                              [] {
                                TIM_OC_InitTypeDef oc = {};
                                oc.OCMode = TIM_OCMODE_PWM1;
                                htim10.Instance = TIM10;
                                return HAL_TIM_PWM_ConfigChannel(&htim10, &oc, TIM_CHANNEL_2);
                              }},
                      BadCall{"compare mode other than PWM",
                              [] {
                                TIM_OC_InitTypeDef oc = {};
                                oc.OCMode = TIM_OCMODE_TOGGLE;
                                // Nonzero, so it would show up in CCR1 if the refused call still
                                // wrote the compare value.
                                oc.Pulse = 5;
                                return HAL_TIM_PWM_ConfigChannel(&htim1, &oc, TIM_CHANNEL_1);
                              }},
                      BadCall{"period above 16 bits",
                              [] {
                                // One more than the 16-bit auto-reload register can hold.
                                htim1.Init.Period = 0x10000;
                                return HAL_TIM_PWM_Init(&htim1);
                              }},
                      BadCall{"break set-up on a general-purpose timer",
                              [] {
                                TIM_BreakDeadTimeConfigTypeDef bd = {};
                                // TIM4 has no break and dead-time register.
                                htim4.Instance = TIM4;
                                return HAL_TIMEx_ConfigBreakDeadTime(&htim4, &bd);
                              }},
                      BadCall{"starting a running channel", [] {
                                HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_2);
                                // Clears the enable bit by hand so that CCER reads 0 as the shared
                                // check expects. The second start must still fail, so the refusal
                                // has to come from the channel state in the handle and not from
                                // the register.
                                TIM1->CCER &= ~TIM_CCER_CC2E;
                                return HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_2);
                              }}));

}  // namespace
