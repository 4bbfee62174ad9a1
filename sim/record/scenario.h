// A flight scenario: how long, which seed, where the vehicle starts, what the pilot does on the
// transmitter and when, link events, device faults switched at times, airframe overrides and
// outputs. Read from a TOML file (read_scenario_file) or a text (read_scenario; the built-in
// default is the TOML text kDefaultScenarioToml). Every key is known and every value checked: a
// bad file is refused as a whole with "file:line: reason". What only the machine that flies it
// knows (its chips and their faults, whether the vehicle's figures are plausible) comes in as
// ScenarioRules, so the record needs no simulator.
//
// Stick values are in transmitter terms: throttle 0 (bottom) .. 1 (top), yaw, pitch and roll
// -1 (left / down) .. +1 (right / up). Switches a..h have the positions "up", "mid" and "down".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/record/expectations.h"

namespace sim::record {

// A scenario that cannot be used, with its place: "flight.toml:12: pilot.throttle: 1.5 is out of
// range 0 .. 1".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SwitchPosition : std::uint8_t { kUp, kMid, kDown };
const char *switch_position_name(SwitchPosition p);

inline constexpr int kSwitchCount = 8;  // a .. h

struct Sticks {
  double throttle = 0, yaw = 0, pitch = 0, roll = 0;
  bool operator==(const Sticks &) const = default;
};

// One entry of the pilot's timeline: from `at_ns` the named sticks head for their values, reached
// after `ramp_ns` (0: at once); sticks not named keep theirs. Switches change at `at_ns`.
struct PilotStep {
  std::uint64_t at_ns = 0;
  std::uint64_t ramp_ns = 0;
  std::optional<double> throttle, yaw, pitch, roll;
  std::array<std::optional<SwitchPosition>, kSwitchCount> switches{};
  int line = 0;
};

struct PilotState {
  Sticks sticks;
  std::array<SwitchPosition, kSwitchCount> switches{};  // all up
  bool operator==(const PilotState &) const = default;
};

// The pilot's hands at a time, from the timeline (steps in time order).
PilotState pilot_at(const std::vector<PilotStep> &timeline, std::uint64_t ns);

enum class LinkEventKind : std::uint8_t {
  kLostFailsafe,     // the receiver sends frames with its failsafe values
  kLostSilent,       // the receiver stops sending
  kRegained,         // back to the transmitter's values
  kCorruptNextByte,  // the next byte on the wire is replaced by `value`
  kDropNextByte,     // the next byte on the wire is left out
};
const char *link_event_name(LinkEventKind k);
inline constexpr LinkEventKind kLinkEventKinds[] = {
    LinkEventKind::kLostFailsafe, LinkEventKind::kLostSilent, LinkEventKind::kRegained,
    LinkEventKind::kCorruptNextByte, LinkEventKind::kDropNextByte};

struct LinkEvent {
  std::uint64_t at_ns = 0;
  LinkEventKind kind = LinkEventKind::kLostFailsafe;
  std::uint8_t value = 0;
  int line = 0;
};

struct FaultEvent {
  std::uint64_t at_ns = 0;
  std::string chip;
  std::string fault;  // a device-kit fault name ("absent", "wrong_identity", ...)
  bool on = true;
  int line = 0;
};

// The vehicle: a published airframe by name (sim/world/airframe.h; the default one when unset)
// and overrides of its figures; unset ones keep the airframe's published values. The result must
// pass the airframe plausibility check, or the scenario is refused.
struct AirframeOverrides {
  std::optional<std::string> name;
  int line = 0;  // of the [airframe] table, for messages
  std::optional<double> mass_kg, arm_length_m;
  std::optional<std::array<double, 3>> inertia_kg_m2;  // principal moments, body x, y, z
  std::optional<double> thrust_coefficient, torque_coefficient, motor_time_constant_s;
  std::optional<double> max_rotor_speed_rad_s;
  std::optional<double> thrust_expo;  // ESC thrust curve, 0 (linear) .. 1 (speed linear)
  std::optional<std::array<double, 3>> body_drag;         // N/(m/s)^2 per body axis, on |v| v
  std::optional<double> rotor_drag, rotor_vertical_drag;  // N/((rad/s)(m/s)) per rotor
  std::optional<double> esc_min_us, esc_max_us;
  // Landing gear: four feet at (+-half span, +-half span, -depth) m from the centre of mass.
  std::optional<double> gear_half_span_m, gear_depth_m;
  std::optional<double> gear_friction, gear_restitution;
  std::optional<double> static_port_coefficient;  // the barometer's share of dynamic pressure
  std::optional<std::array<double, 3>> wind_mps;  // world frame (north, west, up)
  std::optional<double> ground_altitude_m;
  std::optional<double> ground_temperature_c;  // unset: the standard atmosphere's there
};

// The air's motion, world axes (north, west, up). Gusts are "1 - cosine" bumps on top of the
// steady wind; turbulence is Dryden's, seeded by the scenario's seed (sim/world/wind.h).
struct GustEvent {
  double at_s = 0, duration_s = 1;
  std::array<double, 3> velocity_mps{0, 0, 0};
};
struct WindSettings {
  std::optional<std::array<double, 3>> steady_mps;
  double turbulence_mps = 0;  // standard deviation per component
  double length_scale_m = 100;
  std::vector<GustEvent> gusts;
};

struct Outputs {
  std::string log = "flight.csv";      // empty: none
  std::string report = "flight.html";  // empty: none
  std::string trace;                   // kernel trace (JSON); empty: none
  std::string vcd;                     // pin waveforms; empty: none
  std::string summary;                 // the run's JSON summary; empty: none
  std::string junit;                   // JUnit XML, one case per expectation; empty: none
  std::uint64_t log_period_ns = 10'000'000;
};

// A firmware parameter set by the scenario: a field of a compiled-in record by its name
// (parameter_table.h lists them) and the value the record holds from reset.
struct FirmwareSetting {
  std::string name;
  double value = 0;
};

struct Scenario {
  std::string source = "<built-in default>";  // file name, for messages
  std::string text;                           // the file as read
  std::vector<std::string> settings;          // KEY=VALUE given on top of it, in order
  std::string name = "default flight";
  std::uint64_t duration_ns = 0;
  std::uint64_t seed = 1;
  std::array<double, 3> initial_position_m{0, 0, 0};
  double initial_yaw_deg = 0;
  std::vector<PilotStep> pilot;
  std::vector<LinkEvent> link;
  std::vector<FaultEvent> faults;
  AirframeOverrides airframe;
  WindSettings wind;
  std::vector<FirmwareSetting> firmware;  // in name order, each name once
  std::vector<Expectation> expectations;  // in file order
  Outputs outputs;
};

// The longest run a scenario may ask for, in virtual seconds (one day).
inline constexpr double kMaxDurationS = 86'400.0;

// What the machine a scenario is read for offers. `chips` are the chips a [[fault]] may name, each
// with the faults its model acts on in a flight of this firmware (by their device-kit names); a
// chip offering none is named but refused with why. `fault_names` are every fault name there is.
// `check_vehicle` refuses (ScenarioError) figures no real vehicle has; it runs once the scenario
// is read.
struct ChipFaults {
  std::string chip;
  std::vector<std::string> faults;
};
struct ScenarioRules {
  std::vector<ChipFaults> chips;
  std::vector<std::string> fault_names;
  std::function<void(const Scenario &)> check_vehicle;
};

// `settings` are "key=value" with key a dotted path ("run.seed", "firmware.pid.rol_agl.k",
// "pilot[2].throttle": the third [[pilot]] table) and value in TOML (a string may go without its
// quotes); each is put into the file's tables before they are read, so it is checked as the file
// is and a refusal names it.
Scenario read_scenario(const std::string &toml_text, const std::string &source_name,
                       const ScenarioRules &rules, const std::vector<std::string> &settings = {});
Scenario read_scenario_file(const std::string &path, const ScenarioRules &rules,
                            const std::vector<std::string> &settings = {});
extern const char *const kDefaultScenarioToml;

// The seeds a scenario may name: a TOML file's whole numbers from 0 on.
inline constexpr std::int64_t kMaxSeed = INT64_MAX;

// A seed given as text ("--seed 7"), refused (ScenarioError with `what`) when it is not a whole
// number in 0 .. kMaxSeed, as the file refuses it.
std::uint64_t parse_seed(const std::string &text, const std::string &what);

// The deepest nesting a scenario file may hold: tables, dotted keys and arrays, each level
// counted. Real scenarios need four; the parser works recursively, so a file of thousands of
// levels would exhaust the stack, and such a file is refused before it is parsed.
inline constexpr std::size_t kMaxNesting = 64;

// How deep the TOML text nests, counted from its characters alone, and the line that reaches
// the deepest level (1 on).
struct Nesting {
  std::size_t depth = 0;
  int line = 1;
};
Nesting toml_nesting(std::string_view text);

// Seconds as a virtual-time duration, refused (ScenarioError with `what`) when negative, not a
// number or beyond kMaxDurationS.
std::uint64_t seconds_to_ns(double s, const std::string &what);

}  // namespace sim::record
