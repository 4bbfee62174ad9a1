// Scenario files: the built-in flight and a complete file read as written; every bad input is
// refused as a whole, naming the file, the line and the reason.
#include "sim/run/scenario_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sim::record::ScenarioError;
using sim::run::parse_scenario;

// Scenario times are whole nanoseconds, so n * kS turns seconds into the unit the parsed fields
// use. The product is an unsigned 64-bit value and can be compared exactly, with no rounding to
// allow for.
constexpr std::uint64_t kS = 1'000'000'000;

// Turns a parse into text a test can search. A refusal gives the error's own message, and the
// fixed name bad.toml is what the expected messages begin with. Only ScenarioError is caught, so
// an exception of another kind leaves this function and fails the test that called it.
std::string refusal(const std::string &text) {
  try {
    parse_scenario(text, "bad.toml");
  } catch (const ScenarioError &e) {
    return e.what();
  }
  // Matches none of the expected messages, so a bad input that is wrongly let through fails the
  // search and shows up as "(accepted)" in the failure text.
  return "(accepted)";
}

TEST(Scenario, TheBuiltInFlightHoldsTheArmingGestureAfterTheControllerStartsAndLocksOnSwitchC) {
  const sim::record::Scenario s = sim::run::default_scenario();
  // The checks below sample switch C at 20 s, where it must still be up, and at the last instant,
  // where it must be down. The run therefore has to go on past 20 s.
  EXPECT_GT(s.duration_ns, 20 * kS);
  // The controller runs from 3 s on; the gesture (throttle low, yaw right, pitch and roll full
  // down-left) is held for more than the 1 s the controller asks.
  const sim::record::PilotState gesture = sim::record::pilot_at(s.pilot, 4'500'000'000);
  EXPECT_LT(gesture.sticks.throttle, 0.1);
  EXPECT_GT(gesture.sticks.yaw, 0.9);
  EXPECT_LT(gesture.sticks.pitch, -0.9);
  EXPECT_LT(gesture.sticks.roll, -0.9);
  // These two lines rely on the order of the built-in steps: step 1 begins the gesture and step 2
  // ends it. A step inserted before them shifts the indexes, and the checks would then measure
  // some other interval.
  EXPECT_GE(s.pilot[1].at_ns, 3 * kS);
  EXPECT_GT(s.pilot[2].at_ns - s.pilot[1].at_ns, kS);
  // It climbs, then holds, then the lock switch goes down near the end.
  EXPECT_GT(sim::record::pilot_at(s.pilot, 10 * kS).sticks.throttle, 0.1);
  // An exact comparison, here and for the yaw below, so the stick must have reached its value by
  // the sampled instant. A ramp still under way at 14 s or 16 s would give a value in between.
  EXPECT_EQ(sim::record::pilot_at(s.pilot, 14 * kS).sticks.throttle, 0.0);
  EXPECT_EQ(sim::record::pilot_at(s.pilot, 16 * kS).sticks.yaw, 0.5);
  // Switches are indexed in letter order from 0, so index 2 is switch C and, in the ramp test,
  // index 1 is switch B.
  EXPECT_EQ(sim::record::pilot_at(s.pilot, 20 * kS).switches[2], sim::record::SwitchPosition::kUp);
  EXPECT_EQ(sim::record::pilot_at(s.pilot, s.duration_ns).switches[2],
            sim::record::SwitchPosition::kDown);
}

// Follows one value of each kind from the text into the scenario: seconds and milliseconds become
// nanoseconds, whole numbers are accepted where a double is kept, and names become enum values.
// The text is a raw string, so its quotes and line breaks reach the parser unchanged.
TEST(Scenario, ACompleteFileIsReadAsWritten) {
  const sim::record::Scenario s = parse_scenario(R"(
[run]
name = "gusty"
duration_s = 30
seed = 7
[initial]
position_m = [1.0, -2.0, 0.0]
yaw_deg = 90
[airframe]
mass_kg = 0.55
inertia_kg_m2 = [4e-3, 4e-3, 8e-3]
esc_min_us = 1100
esc_max_us = 1900
wind_mps = [2.0, 0.0, 0.0]
ground_temperature_c = 30
rotor_drag = 1.5e-4
[[pilot]]
at_s = 0
throttle = 0.0
switch_c = "up"
[[pilot]]
at_s = 10
pitch = 0.5
ramp_s = 2
switch_c = "mid"
[[link]]
at_s = 20
event = "corrupt_next_byte"
value = 0x0F
[[fault]]
at_s = 25
chip = "receiver"
fault = "frame_loss"
[output]
log = "gusty.csv"
report = ""
trace = "gusty.json"
log_period_ms = 5
)",
                                                 "gusty.toml");
  EXPECT_EQ(s.name, "gusty");
  EXPECT_EQ(s.duration_ns, 30 * kS);
  EXPECT_EQ(s.seed, 7u);
  EXPECT_EQ(s.initial_position_m[1], -2.0);
  EXPECT_EQ(s.initial_yaw_deg, 90.0);
  // The airframe figures are optional, and dereferencing one relies on the file having set it.
  // Exact equality holds because the literal here and the number in the file round to the same
  // double.
  EXPECT_EQ(*s.airframe.mass_kg, 0.55);
  EXPECT_EQ((*s.airframe.inertia_kg_m2)[2], 8e-3);
  EXPECT_EQ(*s.airframe.esc_min_us, 1100.0);
  // The file does not give this figure, and it stays empty instead of being filled in by the
  // parser. A reader of the scenario can so tell a figure that was left out from one that was
  // written.
  EXPECT_FALSE(s.airframe.thrust_coefficient);
  EXPECT_EQ(*s.airframe.ground_temperature_c, 30.0);
  EXPECT_EQ(*s.airframe.rotor_drag, 1.5e-4);
  // ASSERT stops the test when the count is wrong. With EXPECT the lines after it would go on to
  // index past the end of the list. The link and fault lists below are guarded the same way.
  ASSERT_EQ(s.pilot.size(), 2u);
  EXPECT_EQ(s.pilot[1].ramp_ns, 2 * kS);
  ASSERT_EQ(s.link.size(), 1u);
  EXPECT_EQ(s.link[0].kind, sim::record::LinkEventKind::kCorruptNextByte);
  // TOML allows hexadecimal integers, so 0x0F in the file arrives as 15.
  EXPECT_EQ(s.link[0].value, 0x0F);
  ASSERT_EQ(s.faults.size(), 1u);
  EXPECT_EQ(s.faults[0].fault, "frame_loss");
  // The [[fault]] table says nothing about on or off, so this checks the default: a fault that is
  // merely named is switched on at its time.
  EXPECT_TRUE(s.faults[0].on);
  EXPECT_EQ(s.outputs.log, "gusty.csv");
  EXPECT_EQ(s.outputs.report, "");
  // 5 ms in the file is 5 * 1,000,000 ns here.
  EXPECT_EQ(s.outputs.log_period_ns, 5'000'000u);
}

TEST(Scenario, ARampMovesTheStickFromWhereItIsAndSwitchesChangeAtOnce) {
  const sim::record::Scenario s = parse_scenario(R"(
[run]
duration_s = 10
[[pilot]]
at_s = 0
pitch = -0.5
[[pilot]]
at_s = 2
pitch = 0.5
ramp_s = 2
switch_b = "down"
)",
                                                 "ramp.toml");
  // Before the second step the first one's pitch holds. From 2 s the ramp covers 1.0 of travel in
  // 2 s, so at 3 s it is halfway: -0.5 + 0.5 * 1.0 = 0.0. It arrives at 4 s and then stays, as the
  // sample at 9 s shows.
  EXPECT_DOUBLE_EQ(sim::record::pilot_at(s.pilot, 1 * kS).sticks.pitch, -0.5);
  EXPECT_DOUBLE_EQ(sim::record::pilot_at(s.pilot, 3 * kS).sticks.pitch, 0.0);
  EXPECT_DOUBLE_EQ(sim::record::pilot_at(s.pilot, 4 * kS).sticks.pitch, 0.5);
  EXPECT_DOUBLE_EQ(sim::record::pilot_at(s.pilot, 9 * kS).sticks.pitch, 0.5);
  // No step has named switch B by 1 s, so it is at its default, up. At exactly 2 s it is already
  // down although the pitch ramp has only begun: a step takes effect at its own instant, and
  // ramp_s does not delay switches.
  EXPECT_EQ(sim::record::pilot_at(s.pilot, 1 * kS).switches[1], sim::record::SwitchPosition::kUp);
  EXPECT_EQ(sim::record::pilot_at(s.pilot, 2 * kS).switches[1], sim::record::SwitchPosition::kDown);
}

// One row of the table of refusals. The message is searched for inside the full text, so it may
// leave out the file and line, or stop partway through a long list of allowed names.
struct BadCase {
  const char *what;
  const char *text;
  const char *message;  // the refusal holds this
};

// Lines are counted from 1 in the text: in "steps out of order" the second at_s is the seventh
// line. A fault in a value names that value's line, while a missing key names its table's header.
// Some limits can be checked by hand: 1e12 s is 1e21 ns, beyond 64 bits; 1e39 exceeds the largest
// float, about 3.4e38; a yaw moment of 7e-3 exceeds 3e-3 + 3e-3. Changing a default airframe
// figure or an allowed name changes the messages that quote it.
const BadCase kBad[] = {
    {"not TOML", "[run\nduration_s = 1\n", "bad.toml:1:"},
    {"no run table", "[output]\nlog = \"x.csv\"\n", "bad.toml: no [run] table"},
    {"no duration", "[run]\nseed = 1\n", "'duration_s' is missing"},
    {"unknown top-level table", "[run]\nduration_s = 1\n[weather]\nx = 1\n",
     "bad.toml:3: unknown key 'weather'"},
    {"unknown wind key", "[run]\nduration_s = 1\n[wind]\nx = 1\n",
     "bad.toml:4: wind: unknown key 'x'"},
    {"the steady wind given twice",
     "[run]\nduration_s = 1\n[airframe]\nwind_mps = [1, 0, 0]\n[wind]\nsteady_mps = [2, 0, 0]\n",
     "bad.toml:6: wind: 'steady_mps' and airframe.wind_mps both set the steady wind"},
    {"a gust without its velocity", "[run]\nduration_s = 5\n[[gust]]\nat_s = 2\n",
     "bad.toml:3: gust: 'velocity_mps' is missing"},
    {"unknown key", "[run]\nduration_s = 1\nspeed = 2\n", "bad.toml:3: run: unknown key 'speed'"},
    {"duration too long to represent", "[run]\nduration_s = 1e12\n",
     "bad.toml:2: run: 'duration_s': 1000000000000 s is longer than the longest run"},
    {"zero duration", "[run]\nduration_s = 0\n", "bad.toml:2: run: 'duration_s' must be above 0"},
    {"negative duration", "[run]\nduration_s = -3\n", "not a time"},
    {"infinite duration", "[run]\nduration_s = inf\n", "not a time"},
    {"duration as text", "[run]\nduration_s = \"10\"\n", "'duration_s' must be a number"},
    {"negative seed", "[run]\nduration_s = 1\nseed = -1\n", "bad.toml:3: run: 'seed' = -1"},
    {"throttle beyond the stick", "[run]\nduration_s = 5\n[[pilot]]\nat_s = 1\nthrottle = 1.5\n",
     "bad.toml:5: pilot: 'throttle' = 1.5 is out of range 0 .. 1"},
    {"step after the end", "[run]\nduration_s = 5\n[[pilot]]\nat_s = 6\nyaw = 0.5\n",
     "bad.toml:4: pilot: 'at_s' = 6 s lies after the end of the run (5 s)"},
    {"steps out of order",
     "[run]\nduration_s = 5\n[[pilot]]\nat_s = 2\nyaw = 0\n[[pilot]]\nat_s = 1\nyaw = 1\n",
     "bad.toml:7: pilot: steps must come in time order"},
    {"empty step", "[run]\nduration_s = 5\n[[pilot]]\nat_s = 2\n",
     "bad.toml:3: pilot: names no stick and no switch"},
    {"bad switch position", "[run]\nduration_s = 5\n[[pilot]]\nat_s = 2\nswitch_c = \"middle\"\n",
     "bad.toml:5: pilot: 'switch_c' = \"middle\" is not a switch position"},
    {"pilot as a table", "[run]\nduration_s = 5\n[pilot]\nat_s = 2\n",
     "bad.toml:3: 'pilot' must be a list of tables"},
    {"unknown link event", "[run]\nduration_s = 5\n[[link]]\nat_s = 2\nevent = \"jam\"\n",
     "bad.toml:5: link: 'event' = \"jam\" is not a link event"},
    {"byte value beyond a byte",
     "[run]\nduration_s = 5\n[[link]]\nat_s = 2\nevent = \"corrupt_next_byte\"\nvalue = 256\n",
     "bad.toml:6: link: 'value' = 256 is out of range 0 .. 255"},
    {"unknown chip", "[run]\nduration_s = 5\n[[fault]]\nchip = \"gps\"\nfault = \"absent\"\n",
     "bad.toml:4: fault: 'chip' = \"gps\" is not a chip"},
    {"unknown fault",
     "[run]\nduration_s = 5\n[[fault]]\nchip = \"barometer\"\nfault = \"melted\"\n",
     "bad.toml:5: fault: 'fault' = \"melted\" is not a fault (absent, silent, wrong_identity, "
     "no_acknowledge, data_ready_stuck, frame_loss, offline_values, never_ready, bus_stuck_low)"},
    {"a fault the barometer does not model",
     "[run]\nduration_s = 5\n[[fault]]\nchip = \"barometer\"\nfault = \"silent\"\n",
     "bad.toml:3: fault: the barometer does not model 'silent' (it offers absent, wrong_identity, "
     "no_acknowledge, never_ready, bus_stuck_low)"},
    {"a receiver's fault on the gyroscope",
     "[run]\nduration_s = 5\n[[fault]]\nchip = \"gyroscope\"\nfault = \"offline_values\"\n",
     "bad.toml:3: fault: the gyroscope does not model 'offline_values' (it offers absent, silent, "
     "wrong_identity, data_ready_stuck)"},
    {"any magnetometer fault",
     "[run]\nduration_s = 5\n[[fault]]\nchip = \"magnetometer\"\nfault = \"absent\"\n",
     "bad.toml:3: fault: the magnetometer offers no fault: the firmware never reads it"},
    {"massless airframe", "[run]\nduration_s = 5\n[airframe]\nmass_kg = 0\n",
     "bad.toml:4: airframe: 'mass_kg' = 0 is out of range"},
    {"inertia with two moments",
     "[run]\nduration_s = 5\n[airframe]\ninertia_kg_m2 = [1e-3, 1e-3]\n",
     "bad.toml:4: airframe: 'inertia_kg_m2' must be an array of three numbers"},
    {"ESC end points crossed",
     "[run]\nduration_s = 5\n[airframe]\nesc_min_us = 1900\nesc_max_us = 1100\n",
     "bad.toml:5: airframe: ESC end points 1900 .. 1100 us span less than 140 us"},
    {"an airframe that is not in the table",
     "[run]\nduration_s = 5\n[airframe]\nname = \"crazyflie\"\n",
     "bad.toml:3: airframe: 'name' = \"crazyflie\" is not an airframe (hummingbird, iris, sih)"},
    {"the Iris's inertia on the Hummingbird's frame",
     "[run]\nduration_s = 5\n[airframe]\ninertia_kg_m2 = [0.029125, 0.029125, 0.055225]\n",
     "bad.toml:3: airframe: no real vehicle has these figures: Ixx = 0.029125 kg m^2 is more than "
     "0.5 kg at 0.17 m can have"},
    {"a yaw moment beyond the other two together",
     "[run]\nduration_s = 5\n[airframe]\ninertia_kg_m2 = [3e-3, 3e-3, 7e-3]\n",
     "Izz = 0.007 kg m^2 is more than the other two moments together"},
    {"too heavy for its rotors", "[run]\nduration_s = 5\n[airframe]\nmass_kg = 5\n",
     "bad.toml:3: airframe: no real vehicle has these figures: thrust to weight 1.02 is not above "
     "1.5"},
    {"log period of zero", "[run]\nduration_s = 5\n[output]\nlog_period_ms = 0\n",
     "bad.toml:4: output: 'log_period_ms' = 0 is out of range 1 .. 1000"},
    {"unknown key names those allowed", "[run]\nduration_s = 5\n[initial]\nyaw = 1\n",
     "bad.toml:4: initial: unknown key 'yaw' (allowed here: position_m, yaw_deg)"},
    {"expectation on two things",
     "[run]\nduration_s = 5\n[[expect]]\nevent = \"armed\"\ncolumn = \"z_m\"\n",
     "bad.toml:3: expect: names exactly one of"},
    {"expectation on nothing bounded",
     "[run]\nduration_s = 5\n[[expect]]\nfigure = \"max_tilt_deg\"\n",
     "bad.toml:3: expect: gives no bound"},
    {"unknown figure", "[run]\nduration_s = 5\n[[expect]]\nfigure = \"tilt\"\nmax = 1\n",
     "bad.toml:4: expect: 'figure' = \"tilt\" is not a figure of merit (peak_height_m, "},
    {"column without its statistic",
     "[run]\nduration_s = 5\n[[expect]]\ncolumn = \"z_m\"\nmax = 1\n",
     "bad.toml:3: expect: 'stat' is missing"},
    {"window backwards",
     "[run]\nduration_s = 5\n[[expect]]\nevent = \"armed\"\nfrom_s = 3\nto_s = 2\n",
     "bad.toml:6: expect: 'to_s' = 2 s comes before 'from_s' = 3 s"},
    {"bounds on an event", "[run]\nduration_s = 5\n[[expect]]\nevent = \"armed\"\nmax = 2\n",
     "bad.toml:5: expect: 'max' bounds a value, not an event"},
    {"never with a time",
     "[run]\nduration_s = 5\n[[expect]]\nevent = \"armed\"\nnever = true\nbefore_s = 2\n",
     "bad.toml:5: expect: 'never' takes no 'before_s' or 'after_s'"},
    {"unknown diagnostic", "[run]\nduration_s = 5\n[[expect]]\ndiagnostic = \"errors\"\nmax = 0\n",
     "bad.toml:4: expect: 'diagnostic' = \"errors\" is not a kind of diagnostic (misuse, "
     "not_modelled)"},
    {"unknown firmware parameter", "[run]\nduration_s = 5\n[firmware.pid.rol_agl]\ngain = 1\n",
     "bad.toml:4: firmware.pid.rol_agl: unknown key 'gain' (allowed here: d, d_cutoff_freq, i, "
     "i_limit, k, out_limit, p, range)"},
    {"unknown firmware block", "[run]\nduration_s = 5\n[firmware]\npid.roll.k = 1\n",
     "bad.toml:4: firmware.pid: unknown key 'roll' (allowed here: alt_pos, alt_vel, pit_agl, "},
    {"firmware parameter not finite", "[run]\nduration_s = 5\n[firmware]\npid.rol_agl.k = nan\n",
     "bad.toml:4: firmware.pid.rol_agl: 'k' = nan is not a finite number"},
    {"firmware parameter beyond a float",
     "[run]\nduration_s = 5\n[firmware]\ngyro_offset.x = 1e39\n",
     "bad.toml:4: firmware.gyro_offset: 'x' = 1e+39 is beyond the range of the record's float"},
    {"loop frequency not whole", "[run]\nduration_s = 5\n[firmware]\nctrl_freq.att_omg = 999.5\n",
     "bad.toml:4: firmware.ctrl_freq: 'att_omg' = 999.5 is not a whole number of Hz in 1 .. 65535"},
    {"a block given a value", "[run]\nduration_s = 5\n[firmware]\nmotor_limit = 0.5\n",
     "bad.toml:4: firmware: 'motor_limit' is a table of parameters, not a value"},
};

// An empty fixture that carries the row as its parameter. Each row becomes a test of its own, so
// one failure does not hide the others and a single row can be run by name.
class BadScenario : public testing::TestWithParam<BadCase> {};

TEST_P(BadScenario, IsRefusedWithFileLineAndReason) {
  // The text is parsed a second time only when the check fails, because the streamed message is
  // evaluated only then.
  EXPECT_NE(refusal(GetParam().text).find(GetParam().message), std::string::npos)
      << GetParam().what << ": got \"" << refusal(GetParam().text) << "\"";
}

// Builds each test's name from the row's description. GoogleTest accepts only letters, digits and
// underscores there, so "not TOML" becomes not_TOML. Names must also be unique: two descriptions
// that differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Table, BadScenario, testing::ValuesIn(kBad),
                         [](const testing::TestParamInfo<BadCase> &i) {
                           std::string n;
                           // The cast below matters: isalnum is undefined for a negative char,
                           // which a non-ASCII byte can be where char is signed.
                           for (const char *c = i.param.what; *c; ++c)
                             n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return n;
                         });

// The text is a std::string, unlike in BadCase, because several rows are built at run time from
// repeated parts.
struct NestingCase {
  const char *what;
  std::string text;
  // Used in two ways: the nesting test reads it as the expected depth, the refusal test further
  // down as the line number the message must name.
  std::size_t depth;
};

// Joins n copies of "a" with n - 1 separators, so parts(3, ".") is a.a.a, three levels deep. With
// " = {" as the separator, 10000 parts open 9999 braces, which is why that row closes 9999.
std::string parts(std::size_t n, const char *sep) {
  std::string s = "a";
  for (std::size_t i = 1; i < n; ++i)
    s += std::string(sep) + "a";
  return s;
}

// The depth is the deepest point of the whole text, and the parts of headers, keys and arrays add
// up: c.d.e under [a.b] is 2 + 3 = 5, and x = [[[1], [2]], 3] is 1 + 3 = 4. An array of tables
// counts one level more than a plain table, so at_s under [[pilot]] is at 3. Brackets and points
// inside strings, comments and numbers add nothing.
TEST(Scenario, NestingIsCountedOverTablesDottedKeysAndArraysButNotInsideStrings) {
  const NestingCase cases[] = {
      {"a flat table", "[run]\nduration_s = 1\n", 2},
      {"a header of 64 parts", "[" + parts(64, ".") + "]\n", 64},
      {"a dotted key under a header", "[a.b]\nc.d.e = 1\n", 5},
      {"an array of tables", "[[pilot]]\nat_s = 1\n", 3},
      {"arrays in arrays", "x = [[[1], [2]], 3]\n", 4},
      {"an inline table with a dotted key", "x = { y.z = [1] }\n", 4},
      {"an array over lines", "x = [\n  [1],\n  [[2]],\n]\ny = 1\n", 4},
      {"quoted key parts and text", "\"a.b.c\" = \"[[[[.{{{\"\nname = 'x.y[['\n", 1},
      {"a multi-line string", "s = \"\"\"\n[[[a.b.c]]]\n\"\"\"\nt = '''[[[[\n'''\n", 1},
      {"a comment", "x = 1 # [[[[[[ a.b.c\n", 1},
      {"numbers with points", "x = [1.5, 2.25e3]\n", 2},
  };
  for (const NestingCase &c : cases)
    EXPECT_EQ(sim::record::toml_nesting(c.text).depth, c.depth) << c.what;
}

TEST(Scenario, AFileNestedDeeperThanAnyScenarioIsRefusedBeforeItIsParsed) {
  // The limit itself is allowed: 64 parts pass the depth check and are refused later, for the
  // unknown name. The first row below, with 65, is the smallest depth turned away.
  EXPECT_NE(refusal("[run]\nduration_s = 1\n[" + parts(64, ".") + "]\n").find("unknown key 'a'"),
            std::string::npos);
  // The depth check has to come before parsing, since a parser that calls itself once per level
  // could run out of stack on such text. The row of 100000 open brackets shows the order: it never
  // closes them, yet the complaint is about depth and not about syntax.
  const NestingCase deep[] = {
      {"a header of 65 parts", "[run]\nduration_s = 1\n[" + parts(65, ".") + "]\n", 3},
      {"a header of 40000 parts", "[run]\nduration_s = 1\n[" + parts(40000, ".") + "]\n", 3},
      {"arrays 100000 deep", "[run]\nduration_s = 1\nx = " + std::string(100000, '[') + "\n", 3},
      {"inline tables 10000 deep",
       "[run]\nx = " + parts(10000, " = {") + " = 1" + std::string(9999, '}') + "\n", 2},
  };
  // Here c.depth is the line number. The failure text is cut to 200 characters because a message
  // could otherwise quote a huge input.
  for (const NestingCase &c : deep)
    EXPECT_NE(refusal(c.text).find("bad.toml:" + std::to_string(c.depth) +
                                   ": nested more than 64 levels deep"),
              std::string::npos)
        << c.what << ": " << refusal(c.text).substr(0, 200);
}

// A dotted key under [firmware] and a key under its own [firmware.pid.rol_agl] header end up in
// one flat list, named by the full path without the leading "firmware.". Whole numbers such as 500
// and -1 are accepted as values too.
TEST(Scenario, FirmwareParametersAreReadEitherWayTomlWritesThem) {
  const sim::record::Scenario s = parse_scenario(
      "[run]\nduration_s = 5\n[firmware]\nbaseThrottle = 0.35\nctrl_freq.att_agl = 500\n"
      "[firmware.pid.rol_agl]\nk = -1\n",
      "fw.toml");
  ASSERT_EQ(s.firmware.size(), 3u);
  EXPECT_EQ(s.firmware[0].name, "baseThrottle");
  EXPECT_EQ(s.firmware[0].value, 0.35);
  EXPECT_EQ(s.firmware[1].name, "ctrl_freq.att_agl");
  EXPECT_EQ(s.firmware[1].value, 500);
  EXPECT_EQ(s.firmware[2].name, "pid.rol_agl.k");
  EXPECT_EQ(s.firmware[2].value, -1);
}

// One case of command-line style settings, each a KEY=VALUE text. They are applied to kSetBase in
// the order listed, so a later one can replace an earlier one.
struct Setting {
  const char *what;
  std::vector<std::string> settings;
  std::string refusal;  // empty: accepted
};

// Valid on its own, so a refusal comes from the setting under test. It has exactly two pilot
// steps, which makes pilot[1] the last valid index and pilot[2] the first one refused.
const char *const kSetBase =
    "[run]\nduration_s = 5\n[[pilot]]\nat_s = 1\nyaw = 0\n[[pilot]]\nat_s = 2\nyaw = 1\n";

TEST(Scenario, SettingsGoWhereTheyNameAndAreCheckedAsTheFileIs) {
  // A value that is not TOML is taken as text: "my flight" is a fine name, while "soon" is then
  // refused as a duration for its type. The message opens with the setting itself in place of a
  // file and line. The value with a line break must be refused, or it would slip in a second key,
  // duration_s. The depth limit covers both a setting's key and its value.
  const Setting cases[] = {
      {"a number", {"run.seed=7"}, ""},
      {"a text without its quotes", {"run.name=my flight"}, ""},
      {"a new table", {"firmware.pid.rol_agl.k=-1"}, ""},
      {"the second pilot step", {"pilot[1].throttle=0.5"}, ""},
      {"a later setting wins", {"run.seed=7", "run.seed=8"}, ""},
      {"a value out of range",
       {"run.seed=-1"},
       "--set run.seed=-1: run: 'seed' = -1 is out of range"},
      {"a value of the wrong type",
       {"run.duration_s=soon"},
       "--set run.duration_s=soon: run: 'duration_s' must be a number"},
      {"an unknown key", {"run.colour=red"}, "--set run.colour=red: run: unknown key 'colour'"},
      {"an unknown table", {"weather.rain=1"}, "unknown key 'weather' (allowed here: airframe,"},
      {"a step the file lacks",
       {"pilot[2].yaw=1"},
       "--set pilot[2].yaw=1: pilot[2]: the scenario has 2 [[pilot]] table(s), from pilot[0]"},
      {"a list without its index",
       {"pilot.yaw=1"},
       "--set pilot.yaw=1: 'pilot' is a list of tables: name one as pilot[N]"},
      {"no value", {"run.seed"}, "--set run.seed: expected KEY=VALUE"},
      {"a bad key", {"run..seed=1"}, "--set run..seed=1: '' is not a key"},
      {"keys smuggled in the value",
       {"run.seed=1\nduration_s = 99"},
       "the value must be one TOML value"},
      {"a value into a value", {"pilot[0].at_s.x=1"}, "'pilot[0].at_s' is a value, not a table"},
      {"a key of 40000 parts",
       {"firmware." + parts(40000, ".") + "=1"},
       "nested more than 64 levels deep"},
      {"a value nested 100000 deep",
       {"run.name=" + std::string(100000, '[')},
       "nested more than 64 levels deep"},
  };
  for (const Setting &c : cases) {
    // Stays empty when the parse succeeds, which is how acceptance is told from refusal below.
    std::string got;
    sim::record::Scenario s;
    try {
      s = parse_scenario(kSetBase, "set.toml", c.settings);
    } catch (const ScenarioError &e) {
      got = e.what();
    }
    // Accepted cases need their own branch: searching for an empty string succeeds in any text, so
    // the check below would pass even if the setting had been refused.
    if (c.refusal.empty()) {
      EXPECT_EQ(got, "") << c.what;
    } else {
      EXPECT_NE(got.find(c.refusal), std::string::npos) << c.what << ": got \"" << got << "\"";
    }
  }
  // The loop above only shows that these settings are accepted. This parse applies them together
  // and checks that the values landed in the right fields.
  const sim::record::Scenario s =
      parse_scenario(kSetBase, "set.toml",
                     {"run.seed=7", "run.seed=8", "pilot[1].throttle=0.5", "run.name=my flight"});
  EXPECT_EQ(s.seed, 8u);
  EXPECT_EQ(s.pilot[1].throttle, 0.5);
  EXPECT_EQ(s.name, "my flight");
  // Both seed settings are kept in the list although the second replaced the first: the scenario
  // records what was given, not just what took effect.
  EXPECT_EQ(s.settings.size(), 4u);
}

TEST(Scenario, AMissingFileIsRefusedByName) {
  try {
    sim::run::load_scenario("/nonexistent/flight.toml");
    // Without this line, a load that returned normally would skip the catch block and the test
    // would pass having checked nothing.
    FAIL() << "accepted";
  } catch (const ScenarioError &e) {
    // Compares the whole message, not a part of it. It has no line number, since the file was
    // never opened and there is no line to name.
    EXPECT_STREQ(e.what(), "/nonexistent/flight.toml: cannot open the scenario file");
  }
}

}  // namespace
