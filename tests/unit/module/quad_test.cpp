// The flight controller driven call by call against a recording PWM and a settable clock.
//
// The loop counter and the arming state are module-level and only a power-on clears them, so every
// case runs in its own process (CTest does this) and starts from a fresh controller.
#include "quad.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "config.h"
#include "fake_bsp.h"

// A different value from q.dt: this one is module-level and moves in whole thousands (0, 1000,
// 2000, 3000) during the spin-up, while q.dt is the interval between two calls in seconds.
extern uint16_t dt;  // spin-up time in ms, exported by the controller

namespace {

// Channel order matters: starts, stops and duty writes are all compared with this sequence, and
// output.motor[i] belongs to kMotors[i].
constexpr BSP_PWM_Channel_t kMotors[4] = {BSP_PWM_MOTOR_OUT1, BSP_PWM_MOTOR_OUT2,
                                          BSP_PWM_MOTOR_OUT3, BSP_PWM_MOTOR_OUT4};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The fake clock counts microseconds while the cases think in milliseconds. The product stays in
// 64 bits, so late clock times do not wrap.
constexpr uint64_t us_of_ms(uint64_t ms) {
  return ms * 1000u;
}

// Each stick sits just past the limit that BoundaryStickValuesAreNotTheGesture shows to be
// excluded: throttle 0.05 under 0.1, yaw 0.95 over 0.9, pitch and roll -0.95 under -0.9.
Quad_CMD_t arming_gesture() {
  Quad_CMD_t c{};
  c.throttle = 0.05f;
  c.yaw = 0.95f;
  c.pit = -0.95f;
  c.rol = -0.95f;
  return c;
}

Quad_CMD_t sticks_centred(float throttle) {
  Quad_CMD_t c{};
  c.throttle = throttle;
  return c;
}

// Stricter than comparing floats: 0.0 and -0.0 differ, while a NaN equals the same NaN bits. Use
// it on records without padding; for the others, take bytes() of the same object before and after.
template <typename T>
bool same_bytes(const T &a, const T &b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// A byte snapshot: records with padding (a KPID_t holds an enum before a pointer) are compared
// through their bytes, which a plain copy need not carry over.
template <typename T>
std::vector<unsigned char> bytes(const T &v) {
  // Reading an object through unsigned char is allowed for any type, so the snapshot includes
  // padding. It is meaningful only against another snapshot of the same object, whose padding
  // stays put unless something writes it.
  const auto *p = reinterpret_cast<const unsigned char *>(&v);
  return {p, p + sizeof(T)};
}

// The duties one call wrote, in order.
std::vector<fake_bsp::Write> writes_since(size_t from) {
  // The log only grows between resets, so `from` has to be the size taken before the call under
  // test. A reset in between would leave `from` beyond the end and the range invalid.
  const auto &w = fake_bsp::state().writes;
  return {w.begin() + static_cast<std::ptrdiff_t>(from), w.end()};
}

// Looks at four writes starting at index `at` and ignores what follows them, so callers that care
// about extra writes check the size themselves. Duties are compared within 1e-6.
void expect_four_motor_writes(const std::vector<fake_bsp::Write> &w, size_t at,
                              const std::array<float, 4> &duty) {
  // Guards the indexing below. A fatal assertion leaves only this helper, so the calling test
  // carries on after it fails.
  ASSERT_GE(w.size(), at + 4);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(w[at + i].ch, kMotors[i]) << "write " << at + i;
    EXPECT_NEAR(w[at + i].duty, duty[i], 1e-6) << "write " << at + i;
  }
}

// Holds one controller, its command record and a clock that moves only when a call is made.
// call_at_ms sets an absolute time, next_call steps on from it, and arm and arm_and_spin_up build
// on both to bring the state machine to UNLOCKMOTOR or RUNNING.
class QuadCtrl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before Quad_Init, which starts the PWM channels: a later reset would wipe those
    // starts and the running flags that the stop tests look at.
    fake_bsp::reset();
    params = &Config_GetRobotParam()->quad_params;
    // 1000 Hz is the rate of the control calls; the other loop rates, 250 Hz and 100 Hz, show up
    // in the time floors of their controllers. A failure here is fatal and skips the test body.
    ASSERT_EQ(Quad_Init(&q, params, &cmd, 1000.0f), 0);
  }

  // The clock is set before the call because Quad_Ctrl reads it several times. The result is
  // passed on unchanged: -1 while disarmed, 0 from the arming call onwards.
  int8_t call_at_ms(uint64_t ms) {
    now_ms = ms;
    fake_bsp::set_us(us_of_ms(ms));
    return Quad_Ctrl(&q, &cmd);
  }
  // Steps from the time of the last call, whichever helper made it, so absolute and relative calls
  // can be mixed in one case.
  int8_t next_call(uint64_t step_ms = 1) { return call_at_ms(now_ms + step_ms); }

  // Holds the gesture one call per millisecond from `from_ms`; returns the time of the arming call.
  uint64_t arm(uint64_t from_ms) {
    cmd = arming_gesture();
    call_at_ms(from_ms);
    // The first call only begins the hold, so arm(5000) arms at 6000, 1000 ms later. The 2000 ms
    // bound ends the loop if arming never comes.
    while (q.fsm_states == JOYSTICKDETECTION && now_ms < from_ms + 2000)
      next_call();
    // A fatal assertion needs a function returning void, so the helpers that return a time use the
    // non-fatal form and still return.
    EXPECT_EQ(q.fsm_states, UNLOCKMOTOR);
    return now_ms;
  }

  // Arms, then runs the spin-up with the sticks centred; returns the time of the switching call.
  uint64_t arm_and_spin_up(uint64_t from_ms, uint64_t step_ms = 1) {
    const uint64_t armed = arm(from_ms);
    cmd = sticks_centred(0.0f);
    // The spin-up takes at most 3000 ms, so 4000 ms is enough for it and still ends a loop that
    // would hang. Arming at 6000 gives a switch at 9000. The loop counter is still 0 on return,
    // which the schedule test counts on.
    while (q.fsm_states != RUNNING && now_ms < armed + 4000)
      next_call(step_ms);
    EXPECT_EQ(q.fsm_states, RUNNING);
    return now_ms;
  }

  // Points at the configuration's own block, not a copy. Cases that need other gains copy the
  // whole record and change the copy.
  Quad_Params_t *params = nullptr;
  Quad_t q{};
  Quad_CMD_t cmd{};
  uint64_t now_ms = 0;
};

// ---- initialisation and time base

TEST_F(QuadCtrl, InitWiresEachControllerToItsBlockAndRate) {
  // Member pointers let one loop pair each controller with the parameter block it should use.
  struct Case {
    const char *name;
    KPID_t Quad_PID_t::*pid;
    KPID_Params_t Quad_PIDParams_t::*block;
    float freq;
  };
  const Case cases[] = {
      {"yaw_agl", &Quad_PID_t::yaw_agl, &Quad_PIDParams_t::yaw_agl, 250.0f},
      {"pit_agl", &Quad_PID_t::pit_agl, &Quad_PIDParams_t::pit_agl, 250.0f},
      {"rol_agl", &Quad_PID_t::rol_agl, &Quad_PIDParams_t::rol_agl, 250.0f},
      {"yaw_omg", &Quad_PID_t::yaw_omg, &Quad_PIDParams_t::yaw_omg, 1000.0f},
      {"pit_omg", &Quad_PID_t::pit_omg, &Quad_PIDParams_t::pit_omg, 1000.0f},
      {"rol_omg", &Quad_PID_t::rol_omg, &Quad_PIDParams_t::rol_omg, 1000.0f},
      {"alt_pos", &Quad_PID_t::alt_pos, &Quad_PIDParams_t::alt_pos, 100.0f},
      {"alt_vel", &Quad_PID_t::alt_vel, &Quad_PIDParams_t::alt_vel, 100.0f},
  };
  EXPECT_EQ(q.param, params);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const KPID_t &pid = q.pid.*c.pid;
    // Compares addresses, not values, so two axes with equal gains still cannot swap blocks
    // unnoticed. It also shows that the controller keeps a pointer into the parameters, which
    // therefore have to outlive it.
    EXPECT_EQ(pid.param, &(params->pid.*c.block));
    EXPECT_EQ(pid.mode, KPID_MODE_CALC_D);
    // The floor on the time step is the period of the loop: 0.004 s at 250 Hz, 0.001 s at 1000 Hz
    // and 0.01 s at 100 Hz.
    EXPECT_FLOAT_EQ(pid.dt_min, 1.0f / c.freq);
    EXPECT_EQ(pid.dfilter.cutoff_freq, (params->pid.*c.block).d_cutoff_freq);
  }
}

TEST_F(QuadCtrl, InitSetsUpTheFilterBankAndTheKalmanFilters) {
  struct Case {
    const char *name;
    const LowPassFilter2p_t *f;
    float cutoff;
  };
  const Quad_LowPassFilter2p_t &fb = q.filter;
  const Case cases[] = {
      {"accl_x", &fb.accl_x, 30},     {"accl_y", &fb.accl_y, 30},
      {"accl_z", &fb.accl_z, 30},     {"gyro_x", &fb.gyro_x, 20},
      {"gyro_y", &fb.gyro_y, 20},     {"gyro_z", &fb.gyro_z, 20},
      {"eulr_yaw", &fb.eulr_yaw, 20}, {"eulr_pit", &fb.eulr_pit, 10},
      {"eulr_rol", &fb.eulr_rol, 10}, {"alt", &fb.alt, 10},
      {"vel_z", &fb.vel_z, 15},       {"output_pit", &fb.output_pit, 5},
      {"motor0", &fb.motor[0], 30},   {"motor1", &fb.motor[1], 30},
      {"motor2", &fb.motor[2], 30},   {"motor3", &fb.motor[3], 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LowPassFilter2p_t ref{};
    // A fresh filter set up with the expected cutoff serves as the reference, so the byte
    // comparison covers coefficients and delay state together. All of them use the 1000 Hz call
    // rate, whatever their cutoff.
    LowPassFilter2p_Init(&ref, 1000.0f, c.cutoff);
    EXPECT_TRUE(same_bytes(*c.f, ref));
  }
  for (const KalmanFilter *kf : {&q.kalman.rol_kf, &q.kalman.pit_kf}) {
    EXPECT_EQ(kf->Q_angle, 0.001f);
    EXPECT_EQ(kf->Q_bias, 0.003f);
    EXPECT_EQ(kf->R_measure, 0.03f);
    EXPECT_EQ(kf->angle, 0.0f);
    EXPECT_EQ(kf->bias, 0.0f);
    EXPECT_EQ(kf->P[0][0] + kf->P[0][1] + kf->P[1][0] + kf->P[1][1], 0.0f);
  }
}

TEST_F(QuadCtrl, InitCapturesTheReferenceAndStartsTheMotorsInOrder) {
  // Drops the four starts already logged by the fixture's own Quad_Init, so the list checked below
  // belongs to `fresh` alone.
  fake_bsp::reset();
  Quad_t fresh{};
  // Measurements are filled in before Quad_Init because that is when the reference is taken. The
  // three values differ, and their order is yaw, pitch, roll, so a mixed-up axis would show.
  fresh.current_status.eulr = {0.1f, 0.02f, -0.03f};
  fresh.current_status.alt = 1.5f;
  ASSERT_EQ(Quad_Init(&fresh, params, &cmd, 1000.0f), 0);

  EXPECT_EQ(fresh.expect_status.alt, 1.5f);
  EXPECT_EQ(fresh.expect_status.yaw_agl, 0.1f);
  EXPECT_EQ(fresh.expect_status.pit_agl, 0.02f);
  EXPECT_EQ(fresh.expect_status.rol_agl, -0.03f);
  EXPECT_TRUE(same_bytes(fresh.calibration_status.eulr, fresh.current_status.eulr));
  EXPECT_EQ(fresh.fsm_states, JOYSTICKDETECTION);
  EXPECT_EQ(fresh.timer_ms, 0u);
  EXPECT_EQ(fake_bsp::state().starts,
            (std::vector<BSP_PWM_Channel_t>{kMotors[0], kMotors[1], kMotors[2], kMotors[3]}));
  // Initialisation switches the channels on but sets no duty; the first write comes from a control
  // call.
  EXPECT_TRUE(fake_bsp::state().writes.empty());
}

TEST_F(QuadCtrl, TimeBaseGivesWholeSecondsAndTheCallInterval) {
  fake_bsp::state().clock_reads = 0;
  call_at_ms(2500);
  EXPECT_EQ(fake_bsp::state().clock_reads, 4u);  // three for the time base, one for the gesture
  // 2500 ms is 2.5 s, and the whole-second count drops the fraction.
  EXPECT_EQ(q.now, 2);
  EXPECT_FLOAT_EQ(q.dt, 2.5f);  // the first interval runs from the clock's start
  EXPECT_EQ(q.last, 2500000);

  call_at_ms(3001);
  EXPECT_EQ(q.now, 3);
  // From 2500 ms to 3001 ms is 501 ms, held in seconds as 0.501.
  EXPECT_FLOAT_EQ(q.dt, 0.501f);
  EXPECT_EQ(q.last, 3001000);
}

// ---- disarmed

TEST_F(QuadCtrl, DisarmedThrottleDrivesAllFourMotorsAndReportsMinusOne) {
  // The motor lock is not looked at while disarmed.
  const struct {
    // While disarmed the duty is 0.21 * throttle + 0.275, so throttle 0.25 gives 0.0525 + 0.275 =
    // 0.3275. The range runs from 0.275 at rest to 0.485 at full throttle.
    float throttle;
    float duty;
    bool lock_and_stop;
  } cases[] = {{0.0f, 0.275f, false},
               {1.0f, 0.485f, false},
               {0.5f, 0.38f, false},
               {0.25f, 0.3275f, false},
               {0.5f, 0.38f, true}};
  uint64_t t = 5000;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.throttle);
    cmd = sticks_centred(c.throttle);
    cmd.lockoutput = cmd.stop = c.lock_and_stop;
    // Stale values are planted so that the zeros found after the call prove the motor outputs were
    // cleared. They also show that the duties written come from the throttle and not from this
    // array.
    for (float &m : q.output.motor)
      m = 0.7f;
    const size_t before = fake_bsp::state().writes.size();
    EXPECT_EQ(call_at_ms(t++), -1);
    const auto w = writes_since(before);
    EXPECT_EQ(w.size(), 4u);
    expect_four_motor_writes(w, 0, {c.duty, c.duty, c.duty, c.duty});
    for (float m : q.output.motor)
      EXPECT_EQ(m, 0.0f);
    EXPECT_EQ(q.fsm_states, JOYSTICKDETECTION);
  }
  EXPECT_TRUE(fake_bsp::state().stops.empty());
}

TEST_F(QuadCtrl, PassThroughAndMixerDutiesAreEvaluatedInDoublePrecision) {
  // A value inside the motor limits at which the single-precision formula rounds differently from
  // the double one.
  float t = 0.0f;
  // The search stays between 0.2 and 0.8, inside the mixer's limits of 0.1 and 0.9, so clamping
  // cannot hide the rounding difference.
  for (float x = 0.2f; x < 0.8f; x += 0.000997f) {
    if (static_cast<float>(0.21 * static_cast<double>(x) + 0.275) != 0.21f * x + 0.275f) {
      t = x;
      break;
    }
  }
  // Without such a value both formulas would agree and the exact comparisons below would prove
  // nothing.
  ASSERT_NE(t, 0.0f);
  const float want = static_cast<float>(0.21 * static_cast<double>(t) + 0.275);
  cmd = sticks_centred(t);
  call_at_ms(5000);
  EXPECT_EQ(fake_bsp::state().duty[BSP_PWM_MOTOR_OUT1], want);

  // With roll, pitch and yaw at zero every motor's mix equals the throttle, leaving only the duty
  // formula to compare.
  q.output = Quad_Output_t{};
  q.output.throttle = t;
  Quad_Mixer(&q);
  for (float m : q.output.motor)
    EXPECT_EQ(m, want);
}

// ---- arming gesture

TEST_F(QuadCtrl, GestureHeld999MsDoesNotArmAnd1000MsArmsAtIdleInThatCall) {
  // The hold is measured from the first gesture call: 5999 - 5000 = 999 ms is too short, and the
  // call at 6000 completes the 1000 ms.
  cmd = arming_gesture();
  for (uint64_t t = 5000; t <= 5999; ++t)
    ASSERT_EQ(call_at_ms(t), -1) << t;
  EXPECT_EQ(q.fsm_states, JOYSTICKDETECTION);
  EXPECT_FALSE(arm_flag);

  const size_t before = fake_bsp::state().writes.size();
  EXPECT_EQ(call_at_ms(6000), 0);
  EXPECT_TRUE(arm_flag);
  EXPECT_EQ(q.fsm_states, UNLOCKMOTOR);
  // The timer is taken over by the spin-up, which counts from the moment of arming and not from
  // the start of the hold.
  EXPECT_EQ(q.timer_ms, 6000u);
  const auto w = writes_since(before);
  // The arming call writes twice: first the throttle pass-through, 0.21 * 0.05 + 0.275 = 0.2855,
  // then the idle duty 0.275 on all four motors.
  ASSERT_EQ(w.size(), 8u);
  const float pass = 0.21f * 0.05f + 0.275f;
  expect_four_motor_writes(w, 0, {pass, pass, pass, pass});
  expect_four_motor_writes(w, 4, {0.275f, 0.275f, 0.275f, 0.275f});
}

TEST_F(QuadCtrl, OneCallWithoutTheGestureRestartsTheHold) {
  cmd = arming_gesture();
  for (uint64_t t = 5000; t <= 5500; ++t)
    call_at_ms(t);
  // Throttle stays at the gesture's 0.05, so it is the centred sticks alone that break the hold.
  cmd = sticks_centred(0.05f);
  EXPECT_EQ(call_at_ms(5501), -1);
  cmd = arming_gesture();
  for (uint64_t t = 5502; t <= 6501; ++t)
    ASSERT_EQ(call_at_ms(t), -1) << t;
  EXPECT_FALSE(arm_flag);
  // The new hold begins at 5502, so 6501 is 999 ms into it and 6502 completes it. The 500 ms
  // gathered earlier count for nothing.
  EXPECT_EQ(call_at_ms(6502), 0);
  EXPECT_EQ(q.fsm_states, UNLOCKMOTOR);
}

TEST_F(QuadCtrl, BoundaryStickValuesAreNotTheGesture) {
  const struct {
    const char *name;
    // Each row puts one stick exactly on its limit and keeps the other three well inside the
    // gesture, so only that comparison can refuse it.
    float throttle, yaw, pit, rol;
  } cases[] = {
      {"throttle 0.1", 0.1f, 0.95f, -0.95f, -0.95f},
      {"yaw 0.9", 0.05f, 0.9f, -0.95f, -0.95f},
      {"pitch -0.9", 0.05f, 0.95f, -0.9f, -0.95f},
      {"roll -0.9", 0.05f, 0.95f, -0.95f, -0.9f},
  };
  uint64_t t = 5000;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cmd = Quad_CMD_t{};
    cmd.throttle = c.throttle;
    cmd.yaw = c.yaw;
    cmd.pit = c.pit;
    cmd.rol = c.rol;
    bool armed = false;
    // 1500 ms is longer than the hold needs, so a stick wrongly accepted would arm within the
    // case. `t` carries over between cases so that the clock never runs backwards.
    for (const uint64_t end = t + 1500; t < end; ++t)
      armed |= call_at_ms(t) != -1;
    EXPECT_FALSE(armed);
    EXPECT_EQ(q.fsm_states, JOYSTICKDETECTION);
  }
  EXPECT_FALSE(arm_flag);
}

TEST_F(QuadCtrl, HoldBegunInTheClocksLastQuarterSecondTakesTheTopMillisecond) {
  // 4294967295999 us rounds to 2^32 ms in float, one past the range of the 32-bit millisecond.
  cmd = arming_gesture();
  // Set directly because the value is not a whole millisecond. Just below 2^32 neighbouring floats
  // are 256 apart, so 4294967295.999 becomes 4294967296, and the expected timer is the largest
  // 32-bit value instead.
  fake_bsp::set_us(4294967295999u);
  EXPECT_EQ(Quad_Ctrl(&q, &cmd), -1);
  EXPECT_EQ(q.timer_ms, 4294967295u);
}

// ---- spin-up

class QuadSpinUp : public QuadCtrl, public ::testing::WithParamInterface<uint64_t> {};

// The spin-up counts whole seconds, not elapsed milliseconds. Arming at 6000, 6500 or 6999 all
// falls in second 6, so each run ends when the count reaches 9: after 3000, 2500 and 2001 ms.
TEST_P(QuadSpinUp, EndsTwoToThreeSecondsAfterArmingWithNoLoopRun) {
  const uint64_t arm_ms = GetParam();
  // The hold starts 1000 ms early so that the arming call lands exactly on the parameter.
  EXPECT_EQ(arm(arm_ms - 1000), arm_ms);
  EXPECT_EQ(dt, 0u);
  // Snapshots taken at arming; any controller, filter or output touched during the spin-up would
  // no longer match them.
  const auto pid_at_arming = bytes(q.pid);
  const Quad_LowPassFilter2p_t filters_at_arming = q.filter;
  const Quad_Output_t output_at_arming = q.output;

  // Sticks anywhere and the motor lock set during the spin-up: only the idle duty reaches the
  // motors.
  cmd = sticks_centred(0.8f);
  // Off-centre sticks give the loops something to react to, so one that ran too early would leave
  // a trace.
  cmd.pit = 0.5f;
  cmd.yaw = 0.5f;
  cmd.lockoutput = cmd.stop = true;
  std::vector<uint16_t> spin_up_times = {dt};
  uint64_t switched = 0;
  for (uint64_t t = arm_ms + 1; t <= 9000; ++t) {
    const size_t before = fake_bsp::state().writes.size();
    ASSERT_EQ(q.fsm_states, UNLOCKMOTOR) << t;
    EXPECT_EQ(call_at_ms(t), 0);
    const auto w = writes_since(before);
    ASSERT_EQ(w.size(), 4u);
    expect_four_motor_writes(w, 0, {0.275f, 0.275f, 0.275f, 0.275f});
    // Only changes are recorded, which turns up to 3000 calls into the short list of steps checked
    // below.
    if (spin_up_times.back() != dt) spin_up_times.push_back(dt);
    if (q.fsm_states == RUNNING) {
      switched = t;
      break;
    }
  }
  EXPECT_EQ(switched, 9000u);  // the whole-second count is three above the arming call's
  EXPECT_GT(switched - arm_ms, 2000u);
  EXPECT_LE(switched - arm_ms, 3000u);
  EXPECT_EQ(spin_up_times, (std::vector<uint16_t>{0, 1000, 2000, 3000}));
  EXPECT_EQ(q.timer_ms, 9000u);
  EXPECT_TRUE(fake_bsp::state().stops.empty());

  // The switching call itself still writes idle duty and does not advance the loop counter; the
  // first control cycle belongs to the call after it.
  EXPECT_EQ(cnt_1ms, 0u);
  EXPECT_EQ(bytes(q.pid), pid_at_arming);
  EXPECT_TRUE(same_bytes(q.filter, filters_at_arming));
  EXPECT_TRUE(same_bytes(q.output, output_at_arming));

  // The control cycle starts with the next call.
  EXPECT_EQ(next_call(), 0);
  EXPECT_EQ(cnt_1ms, 1u);
  EXPECT_NE(bytes(q.pid), pid_at_arming);
  EXPECT_GT(q.output.yaw, 0.0f);  // the yaw stick now reaches its rate loop
  for (float m : q.output.motor)
    EXPECT_EQ(m, 0.0f);  // and the lock takes hold
}

// The first, a middle and the last millisecond of one clock second, which give the longest, a
// middling and the shortest spin-up.
INSTANTIATE_TEST_SUITE_P(ArmedAtMs, QuadSpinUp, ::testing::Values(6000u, 6500u, 6999u));

// ---- control cycle

TEST_F(QuadCtrl, LoopScheduleDividesTheCallsByTen) {
  arm_and_spin_up(5000);
  // Calls 2 ms apart, so that the intervals the loops step with are told apart from their floors.
  struct Seen {
    unsigned cnt;
    bool angle, vertical;
    float throttle;
  };
  std::vector<Seen> seen;
  KPID_t pit_agl_ref{}, alt_vel_ref{};
  // These references start from rest and are stepped once, on the first run of their loop, so that
  // they share its history. Later runs are recognised only by the bytes of the controller
  // changing.
  PID_Init(&pit_agl_ref, KPID_MODE_CALC_D, 250.0f, &params->pid.pit_agl);
  PID_Init(&alt_vel_ref, KPID_MODE_CALC_D, 100.0f, &params->pid.alt_vel);
  bool first_angle = true, first_vertical = true;
  for (int n = 1; n <= 20; ++n) {
    // Measurements change every call, so every run of a loop leaves a trace in its controller.
    q.current_status.eulr.pit = 0.01f * static_cast<float>(n);
    // Vertical speed has to change as well, or the vertical loop could run without visibly
    // altering its controller.
    q.current_status.vel_z = -0.05f * static_cast<float>(n);
    cmd = sticks_centred(0.6f);
    cmd.pit = 0.1f;
    const auto pit_agl = bytes(q.pid.pit_agl), alt_vel = bytes(q.pid.alt_vel);
    EXPECT_EQ(next_call(2), 0);
    const bool angle = bytes(q.pid.pit_agl) != pit_agl;
    const bool vertical = bytes(q.pid.alt_vel) != alt_vel;
    seen.push_back({cnt_1ms, angle, vertical, q.output.throttle});

    if (angle && first_angle) {
      first_angle = false;
      // At 2 ms per call the angle loop first runs on the fourth call, and its step is that one
      // call interval, 0.002 s, not the time since its last run.
      EXPECT_EQ(n, 4);
      EXPECT_EQ(q.expect_status.pit_omg,
                PID_Calc(&pit_agl_ref, 0.1f, q.current_status.eulr.pit, 0.0f, q.dt));
    }
    if (vertical && first_vertical) {
      first_vertical = false;
      EXPECT_EQ(n, 10);
      // The vertical loop is handed ten call intervals, 0.02 s here, against its floor of 0.01 s.
      // Its set-point is the throttle stick, 0.6.
      EXPECT_EQ(q.expect_status.thrust,
                PID_Calc(&alt_vel_ref, 0.6f, q.current_status.vel_z, 0.0f, q.dt * 10.0f));
    }
  }
  const unsigned want_cnt[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
  // The angle loop runs when the counter is a multiple of four, and the counter wraps at ten. That
  // gives counts 4, 8 and 0, so the gaps between runs are 4, 4 and 2 calls rather than an even 4.
  const std::vector<int> want_angle = {4, 8, 10, 14, 18, 20};
  const std::vector<int> want_vertical = {10, 20};
  std::vector<int> angle_calls, vertical_calls;
  for (int n = 1; n <= 20; ++n) {
    const Seen &s = seen[static_cast<size_t>(n - 1)];
    EXPECT_EQ(s.cnt, want_cnt[n - 1]) << "call " << n;
    if (s.angle) angle_calls.push_back(n);
    if (s.vertical) vertical_calls.push_back(n);
    // Throttle comes from the vertical loop, so it stays zero until that loop's first run on call
    // 10.
    if (n < 10) {
      EXPECT_EQ(s.throttle, 0.0f) << "call " << n;
    }
  }
  EXPECT_EQ(angle_calls, want_angle);
  EXPECT_EQ(vertical_calls, want_vertical);
  EXPECT_NE(seen[9].throttle, 0.0f);
}

TEST_F(QuadCtrl, RateLoopFeedsEachAxisItsControllerWithTheSignedGyro) {
  KPID_t pit{}, yaw{}, rol{};
  PID_Init(&pit, KPID_MODE_CALC_D, 1000.0f, &params->pid.pit_omg);
  PID_Init(&yaw, KPID_MODE_CALC_D, 1000.0f, &params->pid.yaw_omg);
  PID_Init(&rol, KPID_MODE_CALC_D, 1000.0f, &params->pid.rol_omg);
  q.dt = 0.003f;  // the interval used; the argument is not
  for (int n = 1; n <= 5; ++n) {
    // Scaling the inputs by the call number builds up integral and derivative history, so the
    // match has to hold over a sequence and not just on the first step.
    const float s = static_cast<float>(n);
    q.expect_status.pit_omg = 0.05f * s;
    q.expect_status.yaw_omg = 0.2f;
    q.expect_status.rol_omg = -0.1f;
    // Pitch uses gyro x as it is, roll uses y negated and yaw uses z negated: y = -0.2 reaches the
    // roll controller as 0.2, and z = 0.4 / s reaches yaw as -0.4 / s.
    q.current_status.gyro = {0.3f * s, -0.2f, 0.4f / s};
    ASSERT_EQ(Quad_AttCtrl_omg(&q, 0.5f), 0);
    // PID_Calc advances its reference controller, so each one has to be called exactly once per
    // loop call to stay in step. The results are then compared exactly.
    EXPECT_EQ(q.output.pit, PID_Calc(&pit, 0.05f * s, 0.3f * s, 0.0f, 0.003f));
    EXPECT_EQ(q.output.yaw, PID_Calc(&yaw, 0.2f, -0.4f / s, 0.0f, 0.003f));
    EXPECT_EQ(q.output.rol, PID_Calc(&rol, -0.1f, 0.2f, 0.0f, 0.003f));
  }
}

TEST_F(QuadCtrl, AngleLoopStepsWithTheCallIntervalAndRollIsHeldAtZeroRate) {
  KPID_t pit{};
  PID_Init(&pit, KPID_MODE_CALC_D, 250.0f, &params->pid.pit_agl);
  // Chosen to differ from the 0.004 passed in, so the match shows which of the two the loop uses.
  q.dt = 0.001f;
  q.expect_status.pit_agl = 0.1f;
  q.expect_status.rol_agl = 0.1f;
  q.current_status.eulr = {0.0f, -0.02f, -0.05f};
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(Quad_AttCtrl_agl(&q, 0.004f), 0);
    EXPECT_EQ(q.expect_status.pit_omg, PID_Calc(&pit, 0.1f, -0.02f, 0.0f, 0.001f));
    // Roll has an error of 0.1 - (-0.05) = 0.15 rad here, so the zero comes from the gain and not
    // from a lack of anything to correct.
    EXPECT_EQ(q.expect_status.rol_omg, 0.0f);  // roll-angle gain k is 0
  }
  EXPECT_GT(q.expect_status.pit_omg, 0.0f);

  // With a live roll-angle block, roll steps its own controller on its own set-point and angle.
  Quad_Params_t live = *params;
  // Changing the copy leaves the configuration alone. `live` is declared before `fresh`, so it
  // outlives the controllers that point into it.
  live.pid.rol_agl.k = 1.0f;
  Quad_t fresh{};
  Quad_Init(&fresh, &live, &cmd, 1000.0f);
  KPID_t rol{};
  PID_Init(&rol, KPID_MODE_CALC_D, 250.0f, &live.pid.rol_agl);
  fresh.dt = 0.002f;
  // Pitch and roll get set-points and angles of opposite sign, so a swap between the two axes
  // would not reproduce the reference.
  fresh.expect_status.pit_agl = 0.1f;
  fresh.expect_status.rol_agl = -0.08f;
  fresh.current_status.eulr = {0.0f, -0.02f, 0.03f};
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(Quad_AttCtrl_agl(&fresh, 0.004f), 0);
    EXPECT_EQ(fresh.expect_status.rol_omg, PID_Calc(&rol, -0.08f, 0.03f, 0.0f, 0.002f));
  }
  // Roll sits at 0.03 with a set-point of -0.08, so the rate command has to be negative; two zeros
  // agreeing with each other would not do.
  EXPECT_LT(fresh.expect_status.rol_omg, 0.0f);
}

TEST_F(QuadCtrl, VerticalLoopAddsItsClampedCorrectionToTheBaseThrottle) {
  const struct { float sp, thrust; } cases[] = {{10.0f, 0.4f}, {-10.0f, -0.4f}};
  for (const auto &c : cases) {
    // A new controller for each row keeps the integral of the upward case out of the downward one.
    Quad_t fresh{};
    Quad_Init(&fresh, params, &cmd, 1000.0f);
    fresh.expect_status.vel = c.sp;
    ASSERT_EQ(Quad_PosCtrl(&fresh, 0.01f), 0);
    EXPECT_FLOAT_EQ(fresh.expect_status.thrust, c.thrust);
    // The base throttle is 0.3, so the limits give 0.7 and -0.1. The negative result is kept here;
    // the lower limit is applied later, in the mixer.
    EXPECT_FLOAT_EQ(fresh.output.throttle, 0.3f + c.thrust);
  }

  // A vertical-speed controller allowed beyond 1 is cut to +-1 by the thrust clamp.
  Quad_Params_t wide = *params;
  wide.pid.alt_vel.k = 1.0f;
  // With the controller's own limit at 5, the error of 10 asks for more than 1, so the result of
  // exactly 1 can only come from the clamp on thrust. Throttle then reaches 1.3 or -0.7.
  wide.pid.alt_vel.out_limit = 5.0f;
  for (float sp : {10.0f, -10.0f}) {
    Quad_t fresh{};
    Quad_Init(&fresh, &wide, &cmd, 1000.0f);
    fresh.expect_status.vel = sp;
    Quad_PosCtrl(&fresh, 0.01f);
    EXPECT_EQ(fresh.expect_status.thrust, sp > 0 ? 1.0f : -1.0f);
    EXPECT_FLOAT_EQ(fresh.output.throttle, 0.3f + fresh.expect_status.thrust);
  }
}

TEST_F(QuadCtrl, SetPointsAreTheSticksClampedToTheirLimits) {
  // Ten degrees in radians, the limit on the pitch and roll angle set-points. Yaw is a rate and is
  // limited to 1.
  const float lim = 0.1745329f;
  const struct {
    const char *name;
    float throttle, yaw, pit, rol;
    // Pitch and roll sticks are offsets from the angles captured at initialisation, and the clamp
    // acts on the sum: 0.1 + 0.05 gives 0.15, while 0.15 + 0.05 = 0.2 is cut to 0.1745329.
    float ref_pit, ref_rol;
    float vel, yaw_omg, pit_agl, rol_agl;
  } cases[] = {
      {"full pitch", 0.7f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.7f, 0.0f, lim, 0.0f},
      {"small pitch", 0.0f, 0.0f, -0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.1f, 0.0f},
      {"full reverse", 0.0f, -1.0f, -1.0f, -1.0f, 0.0f, 0.0f, 0.0f, -1.0f, -lim, -lim},
      {"full yaw and roll", 0.0f, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, lim},
      {"yaw beyond its limit", 0.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
      {"pitch on a reference", 0.0f, 0.0f, 0.1f, 0.0f, 0.05f, 0.0f, 0.0f, 0.0f, 0.15f, 0.0f},
      {"roll on a reference", 0.0f, 0.0f, 0.0f, -0.1f, 0.0f, 0.03f, 0.0f, 0.0f, 0.0f, -0.07f},
      {"each axis on its own reference", 0.0f, 0.0f, 0.02f, 0.01f, 0.05f, -0.04f, 0.0f, 0.0f, 0.07f,
       -0.03f},
      {"reference pushes past the limit", 0.0f, 0.0f, 0.15f, 0.0f, 0.05f, 0.0f, 0.0f, 0.0f, lim,
       0.0f},
      {"NaN pitch takes the lower bound", 0.0f, 0.0f, kNaN, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -lim,
       0.0f},
      {"NaN yaw takes the lower bound", 0.0f, kNaN, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f,
       0.0f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The reference stays in the controller between calls, so each row sets it again, zero
    // included.
    q.calibration_status.eulr.pit = c.ref_pit;
    q.calibration_status.eulr.rol = c.ref_rol;
    Quad_CMD_t stick{};
    stick.throttle = c.throttle;
    stick.yaw = c.yaw;
    stick.pit = c.pit;
    stick.rol = c.rol;
    ASSERT_EQ(Quad_SetTargetStates(&q, &stick), 0);
    EXPECT_FLOAT_EQ(q.expect_status.vel, c.vel);
    EXPECT_FLOAT_EQ(q.expect_status.yaw_omg, c.yaw_omg);
    EXPECT_FLOAT_EQ(q.expect_status.pit_agl, c.pit_agl);
    EXPECT_FLOAT_EQ(q.expect_status.rol_agl, c.rol_agl);
  }
}

TEST_F(QuadCtrl, MixerScalesMixesClampsAndMapsToDuties) {
  const struct {
    const char *name;
    // Roll is taken from motors 0 and 3 and added to 1 and 2, pitch is taken from 0 and 1 and
    // added to 2 and 3, and yaw is taken from 0 and 2 and added to 1 and 3.
    float t, r, p, y;
    // In the "sum above one" row 0.8 + 0.3 = 1.1, so both are divided by 1.1. Motor 0 gets
    // 0.7272727 - 0.2727273 = 0.4545455, duty 0.21 * 0.4545455 + 0.275 = 0.3704545, and motor 1
    // gets 1.0, cut to 0.9. The lower limit of 0.1 also catches a NaN throttle.
    std::array<float, 4> mix, duty;
  } cases[] = {
      {"hover", 0.5f, 0, 0, 0, {0.5f, 0.5f, 0.5f, 0.5f}, {0.38f, 0.38f, 0.38f, 0.38f}},
      {"roll", 0.5f, 0.1f, 0, 0, {0.4f, 0.6f, 0.6f, 0.4f}, {0.359f, 0.401f, 0.401f, 0.359f}},
      {"pitch", 0.5f, 0, 0.1f, 0, {0.4f, 0.4f, 0.6f, 0.6f}, {0.359f, 0.359f, 0.401f, 0.401f}},
      {"yaw", 0.5f, 0, 0, 0.1f, {0.4f, 0.6f, 0.4f, 0.6f}, {0.359f, 0.401f, 0.359f, 0.401f}},
      {"sum above one",
       0.8f,
       0.3f,
       0,
       0,
       {0.4545455f, 0.9f, 0.9f, 0.4545455f},
       {0.3704545f, 0.464f, 0.464f, 0.3704545f}},
      {"low output", 0.05f, 0, 0, 0, {0.1f, 0.1f, 0.1f, 0.1f}, {0.296f, 0.296f, 0.296f, 0.296f}},
      {"NaN throttle", kNaN, 0, 0, 0, {0.1f, 0.1f, 0.1f, 0.1f}, {0.296f, 0.296f, 0.296f, 0.296f}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    q.output.throttle = c.t;
    q.output.rol = c.r;
    q.output.pit = c.p;
    q.output.yaw = c.y;
    ASSERT_EQ(Quad_Mixer(&q), 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(q.output.mix[i], c.mix[static_cast<size_t>(i)], 1e-6) << i;
      EXPECT_NEAR(q.output.motor[i], c.duty[static_cast<size_t>(i)], 1e-6) << i;
    }
  }
}

TEST_F(QuadCtrl, ScaledThrottleStaysScaledAndIsScaledAgainOnTheNextCall) {
  q.output.throttle = 0.8f;
  q.output.rol = 0.3f;
  Quad_Mixer(&q);
  // The mixer writes the scaled values back into the output record instead of working on copies.
  EXPECT_NEAR(q.output.throttle, 0.8f / 1.1f, 1e-6);
  EXPECT_NEAR(q.output.rol, 0.3f / 1.1f, 1e-6);
  q.output.rol = 0.3f;  // as the rate loop would write it again
  Quad_Mixer(&q);
  const float t1 = 0.8f / 1.1f;
  // The second sum is 0.727273 + 0.3 = 1.027273, still above one, so throttle shrinks again to
  // about 0.708. Between two runs of the vertical loop, which writes throttle afresh, it can
  // therefore keep falling.
  EXPECT_NEAR(q.output.throttle, t1 / (t1 + 0.3f), 1e-6);
}

TEST_F(QuadCtrl, OutPutWritesTheFourDutiesInMotorOrder) {
  // Four different duties, so two swapped channels would show.
  q.output.motor[0] = 0.30f;
  q.output.motor[1] = 0.31f;
  q.output.motor[2] = 0.32f;
  q.output.motor[3] = 0.33f;
  ASSERT_EQ(Quad_OutPut(&q.output), 0);
  // Index 0 is right because Quad_Init writes no duties, leaving these four as the first in the
  // log.
  expect_four_motor_writes(fake_bsp::state().writes, 0, {0.30f, 0.31f, 0.32f, 0.33f});
}

TEST_F(QuadCtrl, FilterBankTracksTheRawSignalsButSkipsNonFiniteSamples) {
  arm_and_spin_up(5000);
  const Quad_LowPassFilter2p_t before = q.filter;
  Quad_LowPassFilter2p_t ref = before;
  // One bad axis among good ones: the z sample has to be skipped without holding back x and y.
  q.current_status.gyro = {0.1f, 0.2f, kNaN};
  q.current_status.eulr = {0.3f, 0.04f, 0.05f};
  q.current_status.accl = {0.1f, 0.1f, 1.0f};
  q.current_status.alt = 1.2f;
  q.current_status.vel_z = 0.3f;
  next_call();

  LowPassFilter2p_Apply(&ref.gyro_x, 0.1f);
  LowPassFilter2p_Apply(&ref.gyro_y, 0.2f);
  LowPassFilter2p_Apply(&ref.eulr_rol, 0.05f);
  LowPassFilter2p_Apply(&ref.eulr_pit, 0.04f);
  LowPassFilter2p_Apply(&ref.alt, 1.2f);
  LowPassFilter2p_Apply(&ref.vel_z, 0.3f);
  // Output pitch and motor duties are filtered after the loops and the mixer have run, so the
  // reference takes the values this call has just produced.
  LowPassFilter2p_Apply(&ref.output_pit, q.output.pit);
  for (int i = 0; i < 4; ++i)
    LowPassFilter2p_Apply(&ref.motor[i], q.output.motor[i]);
  EXPECT_TRUE(same_bytes(q.filter, ref));  // gyro_z, accl_* and eulr_yaw untouched
  EXPECT_TRUE(same_bytes(q.filter.gyro_z, before.gyro_z));
  EXPECT_TRUE(same_bytes(q.filter.eulr_yaw, before.eulr_yaw));
}

TEST_F(QuadCtrl, NonFiniteMeasurementLeavesItsControllerRepeatingItself) {
  arm_and_spin_up(5000);
  q.current_status.gyro = {0.2f, 0.0f, 0.0f};
  // A few ordinary calls first give the pitch-rate controller a state away from rest, so that
  // leaving it alone can be told from resetting it.
  for (int n = 0; n < 5; ++n)
    next_call();
  const auto pit_omg = bytes(q.pid.pit_omg);
  q.current_status.gyro.x = std::numeric_limits<float>::infinity();
  q.current_status.vel_z = kNaN;
  // Ten calls go once round the loop counter, so the vertical loop also gets its turn with the NaN
  // speed.
  for (int n = 0; n < 10; ++n) {
    const auto alt_vel = bytes(q.pid.alt_vel);
    EXPECT_EQ(next_call(), 0);
    EXPECT_EQ(bytes(q.pid.pit_omg), pit_omg);
    EXPECT_EQ(bytes(q.pid.alt_vel), alt_vel);
    for (float m : q.output.motor)
      EXPECT_TRUE(std::isfinite(m));
  }
  q.current_status.gyro.x = 0.1f;
  next_call();
  // Once the reading is finite again the controller moves on from the state it kept, without a new
  // initialisation.
  EXPECT_NE(bytes(q.pid.pit_omg), pit_omg);
}

// ---- motor lock

TEST_F(QuadCtrl, LockoutputWinsOverStopAndTheLoopsKeepRunning) {
  arm_and_spin_up(5000);
  cmd = sticks_centred(0.5f);
  // Both flags are set together to show which one wins: duties go to zero, while the channels stay
  // running and no stop is logged.
  cmd.lockoutput = true;
  cmd.stop = true;
  q.current_status.gyro = {0.3f, 0.0f, 0.0f};
  for (int n = 0; n < 20; ++n) {
    const float integral = q.pid.pit_omg.i;
    const size_t before = fake_bsp::state().writes.size();
    EXPECT_EQ(next_call(), 0);
    const auto w = writes_since(before);
    ASSERT_EQ(w.size(), 4u);
    // The lock writes a true zero, below the idle duty of 0.275 used while arming and spinning up.
    expect_four_motor_writes(w, 0, {0, 0, 0, 0});
    EXPECT_NE(q.pid.pit_omg.i, integral);  // the integrators keep integrating
  }
  EXPECT_TRUE(fake_bsp::state().stops.empty());
  for (BSP_PWM_Channel_t ch : kMotors)
    EXPECT_TRUE(fake_bsp::state().running[ch]);

  // Lock released with stop still set: the channels go off, compare values keep being written.
  cmd.lockoutput = false;
  const size_t before = fake_bsp::state().writes.size();
  next_call();
  EXPECT_EQ(fake_bsp::state().stops,
            (std::vector<BSP_PWM_Channel_t>{kMotors[0], kMotors[1], kMotors[2], kMotors[3]}));
  for (BSP_PWM_Channel_t ch : kMotors)
    EXPECT_FALSE(fake_bsp::state().running[ch]);
  const auto w = writes_since(before);
  ASSERT_EQ(w.size(), 4u);
  expect_four_motor_writes(
      w, 0, {q.output.motor[0], q.output.motor[1], q.output.motor[2], q.output.motor[3]});
  // The lowest duty the mixer gives is 0.296, so anything above 0.29 shows that mixed duties have
  // replaced the zeros of the lock.
  EXPECT_GT(q.output.motor[0], 0.29f);
}

TEST_F(QuadCtrl, StopIsLatchedForTheRestOfTheRun) {
  arm_and_spin_up(5000);
  cmd = sticks_centred(0.5f);
  cmd.stop = true;
  next_call();
  // Only one call saw the flag. The channels stay off afterwards because nothing in the control
  // calls starts them again.
  cmd.stop = false;
  const uint8_t cnt = cnt_1ms;
  const size_t starts = fake_bsp::state().starts.size();
  for (int n = 0; n < 100; ++n)
    EXPECT_EQ(next_call(), 0);
  EXPECT_EQ(fake_bsp::state().starts.size(), starts);
  for (BSP_PWM_Channel_t ch : kMotors)
    EXPECT_FALSE(fake_bsp::state().running[ch]);
  EXPECT_EQ(q.fsm_states, RUNNING);
  EXPECT_EQ(cnt_1ms, cnt);  // 100 more calls: the counter went round ten times
  // Still the four stops of that single call: with the flag cleared, none are added.
  EXPECT_EQ(fake_bsp::state().stops.size(), 4u);
}

// ---- bad arguments

TEST_F(QuadCtrl, NullArgumentsAreRejectedAndChangeNothing) {
  // Clears the clock reads, starts and writes left by the fixture, so the empty logs below speak
  // for the rejected calls alone.
  fake_bsp::reset();
  EXPECT_EQ(Quad_Ctrl(nullptr, &cmd), -1);
  EXPECT_EQ(Quad_Ctrl(&q, nullptr), -1);
  // Null arguments are turned away before the time base runs, so a rejected call does not disturb
  // the interval of the next one.
  EXPECT_EQ(fake_bsp::state().clock_reads, 0u);

  Quad_t other{};
  // A parameter pointer that is already set would show up in the snapshot if a rejected Quad_Init
  // overwrote it with null.
  other.param = params;
  const auto copy = bytes(other);
  EXPECT_EQ(Quad_Init(&other, nullptr, &cmd, 1000.0f), -1);
  EXPECT_EQ(bytes(other), copy);
  EXPECT_EQ(Quad_Init(nullptr, params, &cmd, 1000.0f), -1);
  EXPECT_TRUE(fake_bsp::state().starts.empty());

  EXPECT_EQ(Quad_OutPut(nullptr), -1);
  EXPECT_EQ(Quad_ResetOutput(nullptr), -1);
  EXPECT_EQ(Quad_UpdateStatus(nullptr), -1);
  EXPECT_EQ(Quad_SetTargetStates(nullptr, &cmd), -1);
  EXPECT_EQ(Quad_SetTargetStates(&q, nullptr), -1);
  EXPECT_EQ(Quad_PosCtrl(nullptr, 0.01f), -1);
  EXPECT_EQ(Quad_AttCtrl_agl(nullptr, 0.001f), -1);
  EXPECT_EQ(Quad_AttCtrl_omg(nullptr, 0.001f), -1);
  EXPECT_EQ(Quad_Mixer(nullptr), -1);
  EXPECT_TRUE(fake_bsp::state().writes.empty());
}

// ---- angle and bias Kalman filter

TEST(Kalman, FirstStepFromRestMatchesTheHandWorkedGain) {
  KalmanFilter kf{};
  Kalman_Init(&kf);
  // P after the prediction: P00 = dt * Q_angle, P11 = Q_bias * dt, the rest 0.
  const double p00 = 0.01 * 0.001, p11 = 0.003 * 0.01;
  // About 1e-5 / 0.03001 = 0.000333. The estimate starts at 0 and the measurement is 1, so the
  // returned angle is the gain itself.
  const double k0 = p00 / (p00 + 0.03);
  EXPECT_NEAR(Kalman_Update(&kf, 1.0f, 0.0f, 0.01f), k0, 1e-9);
  EXPECT_NEAR(kf.P[0][0], p00 - k0 * p00, 1e-10);
  EXPECT_NEAR(kf.P[1][1], p11, 1e-10);
  // The bias gain is P10 divided by the innovation variance, and P10 is still zero on the first
  // step, so the bias cannot move yet.
  EXPECT_EQ(kf.bias, 0.0f);
}

TEST(Kalman, StepsFromAnUnevenCovarianceFollowTheUpdateEquationsInOrder) {
  // An asymmetric covariance with a large gain tells apart which elements each update reads and
  // whether the correction uses the predicted P00 and P01.
  KalmanFilter kf{};
  Kalman_Init(&kf);
  kf.angle = 0.1f;
  kf.bias = 0.02f;
  kf.P[0][0] = 0.5f;
  kf.P[0][1] = 0.2f;
  kf.P[1][0] = 0.1f;
  kf.P[1][1] = 0.4f;
  double a = 0.1, b = 0.02, p00 = 0.5, p01 = 0.2, p10 = 0.1, p11 = 0.4;
  // The constants are widened from float so that the reference works with the same rounded values
  // as the filter, not with the decimal ones.
  const double qa = static_cast<double>(0.001f), qb = static_cast<double>(0.003f),
               r = static_cast<double>(0.03f);
  const struct {
    float angle, rate, dt;
  } steps[] = {{0.3f, 0.05f, 0.01f}, {0.25f, -0.1f, 0.02f}, {0.4f, 0.2f, 0.005f}};
  for (const auto &st : steps) {
    const double z = st.angle, w = st.rate, h = st.dt;
    a += h * (w - b);
    // P00 has to be updated first because it reads the old P01, P10 and P11; the off-diagonal
    // terms then read P11 before it grows. In the first step 0.5 + 0.01 * (0.004 - 0.2 - 0.1 +
    // 0.001) = 0.49705.
    p00 += h * (h * p11 - p01 - p10 + qa);
    p01 -= h * p11;
    p10 -= h * p11;
    p11 += qb * h;
    const double s = p00 + r, k0 = p00 / s, k1 = p10 / s, y = z - a;
    // The innovation y was taken before this line, so angle and bias are both corrected by the
    // same error: 0.3 - 0.1003 = 0.1997 in the first step.
    a += k0 * y;
    b += k1 * y;
    // Saved before the correction because P10 and P11 also need the predicted values, which the
    // next two lines overwrite.
    const double p00_pred = p00, p01_pred = p01;
    p00 -= k0 * p00_pred;
    p01 -= k0 * p01_pred;
    p10 -= k1 * p00_pred;
    p11 -= k1 * p01_pred;
    EXPECT_NEAR(Kalman_Update(&kf, st.angle, st.rate, st.dt), a, 1e-6);
    EXPECT_NEAR(kf.bias, b, 1e-6);
    EXPECT_NEAR(kf.P[0][0], p00, 1e-6);
    EXPECT_NEAR(kf.P[0][1], p01, 1e-6);
    EXPECT_NEAR(kf.P[1][0], p10, 1e-6);
    EXPECT_NEAR(kf.P[1][1], p11, 1e-6);
  }
}

TEST(Kalman, ConvergesOnTheAngleAndLearnsTheGyroBias) {
  KalmanFilter kf{};
  Kalman_Init(&kf);
  // A still vehicle tilted 0.3 rad whose gyro reads a constant 0.05 rad/s.
  float angle = 0.0f;
  // 20000 steps of 5 ms are 100 s, long enough for the slowly learned bias to settle. As the angle
  // does not change, the whole gyro reading of 0.05 has to end up in the bias.
  for (int n = 0; n < 20000; ++n)
    angle = Kalman_Update(&kf, 0.3f, 0.05f, 0.005f);
  EXPECT_NEAR(angle, 0.3f, 1e-3);
  EXPECT_NEAR(kf.bias, 0.05f, 1e-3);
}

TEST(Kalman, NonFiniteInputKeepsTheEstimate) {
  KalmanFilter kf{};
  Kalman_Init(&kf);
  // Fifty steps move the estimate and covariance off zero, so keeping them can be told from
  // clearing them.
  for (int n = 0; n < 50; ++n)
    Kalman_Update(&kf, 0.2f, 0.0f, 0.01f);
  const KalmanFilter before = kf;
  EXPECT_EQ(Kalman_Update(&kf, kNaN, 0.0f, 0.01f), before.angle);
  EXPECT_EQ(Kalman_Update(&kf, 0.2f, std::numeric_limits<float>::infinity(), 0.01f), before.angle);
  EXPECT_EQ(Kalman_Update(&kf, 0.2f, 0.0f, kNaN), before.angle);
  // Angle, bias and covariance all have to be unchanged, so each bad input is refused before the
  // prediction step.
  EXPECT_TRUE(same_bytes(kf, before));
  // With no filter to read an estimate from, the result is zero.
  EXPECT_EQ(Kalman_Update(nullptr, 0.2f, 0.0f, 0.01f), 0.0f);
}

}  // namespace

// The time base's whole seconds go through a 32-bit conversion, which the board's core does in
// one instruction. The float the clock reading becomes is all the result depends on, so every
// float a reading can become is checked against the plain 64-bit truncation: each integer below
// 2^24 (where every reading is exact), then every float from 2^24 up to the last reading before
// the kernel's 32-bit millisecond tick wraps (2^32 ms, plus the 1000 us of the tick in progress);
// after the wrap the readings start again from the small values of the first range.
TEST(QuadWholeSeconds, EqualsTheTruncatedFloatSecondsForEveryReadingUpToTheTickWrap) {
  // The rule to match: round the reading to float, divide in single precision, then drop the
  // fraction.
  const auto reference = [](uint64_t us) {
    return static_cast<int64_t>(static_cast<float>(us) / 1000000.0f);
  };
  uint64_t mismatches = 0;
  // Covers every reading up to 16777215 us, nearly 17 s. Mismatches are counted rather than
  // asserted one by one, which keeps the walk fast and the output short.
  for (uint64_t us = 0; us < (uint64_t{1} << 24); ++us)
    mismatches += Quad_WholeSeconds(us) != reference(us);

  const uint64_t last_reading = 4294967295ull * 1000u + 1000u;
  uint32_t bits;
  // This is 2^24, where the first loop stopped. Beyond it floats are more than 1 us apart in
  // places, so stepping through floats replaces stepping through integers.
  float f = 16777216.0f;
  std::memcpy(&bits, &f, sizeof bits);
  uint64_t floats = 0;
  // For positive floats the next bit pattern is the next larger float, so adding one to the bits
  // visits each value once and in order.
  for (;; ++bits) {
    std::memcpy(&f, &bits, sizeof f);
    const auto us = static_cast<uint64_t>(f);  // every float from 2^24 up is a whole number
    if (us > last_reading) break;
    // `us` came from a float, so converting it back gives the same float, and every rounded
    // reading is represented by this one check.
    mismatches += Quad_WholeSeconds(us) != reference(us);
    ++floats;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(floats, 150'000'000u);  // the whole range was walked
  // 4294967296000 us is 4294967.296 s, and the fraction is dropped.
  EXPECT_EQ(Quad_WholeSeconds(last_reading), 4294967);
  // One microsecond short of a second still counts as zero, so the conversion truncates and does
  // not round.
  EXPECT_EQ(Quad_WholeSeconds(999999), 0);
  EXPECT_EQ(Quad_WholeSeconds(1000000), 1);
}
