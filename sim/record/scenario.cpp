/*
 * Turns a scenario's TOML text into a checked Scenario, and works out where the sticks and
 * switches stand at a given time of the run. read_scenario bounds the nesting, parses the text,
 * applies the settings to the parsed tree and hands that tree to the readers in kTables, which
 * fill one Scenario in turn. Later readers lean on earlier ones: event times are checked against
 * the duration from [run], and the wind against the airframe. Input that breaks a rule ends the
 * reading with an exception, so the caller never gets a half-read Scenario. pilot_at depends on
 * the time order that read_pilot enforces.
 */
#include "sim/record/scenario.h"

#include <fmt/core.h>

#include <toml++/toml.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/record/scenario_section.h"
#include "sim/record/scenario_settings.h"

namespace sim::record {

// parse_switch spells the same three words itself, so a new position has to be added in both
// places.
const char *switch_position_name(SwitchPosition p) {
  switch (p) {
    case SwitchPosition::kUp:
      return "up";
    case SwitchPosition::kMid:
      return "mid";
    case SwitchPosition::kDown:
      return "down";
  }
  // Reached only by a value outside the enumerators; with no default case above, a compiler can
  // warn when a new enumerator is left out.
  return "?";
}

// These names are also the input format: read_link compares the scenario's 'event' text with them,
// so changing one changes which scenarios are accepted.
const char *link_event_name(LinkEventKind k) {
  switch (k) {
    case LinkEventKind::kLostFailsafe:
      return "lost_failsafe";
    case LinkEventKind::kLostSilent:
      return "lost_silent";
    case LinkEventKind::kRegained:
      return "regained";
    case LinkEventKind::kCorruptNextByte:
      return "corrupt_next_byte";
    case LinkEventKind::kDropNextByte:
      return "drop_next_byte";
  }
  return "?";
}

std::uint64_t seconds_to_ns(double s, const std::string &what) {
  // NaN compares false with everything and would pass both range tests, hence the isfinite test.
  if (!std::isfinite(s) || s < 0.0)
    throw ScenarioError(fmt::format("{}: {} is not a time (seconds from 0 on)", what, s));
  if (s > kMaxDurationS)
    throw ScenarioError(
        fmt::format("{}: {} s is longer than the longest run ({} s)", what, s, kMaxDurationS));
  // Rounds to the nearest nanosecond, since the product may land just below the whole number meant
  // and a plain cast would lose one.
  return static_cast<std::uint64_t>(std::llround(s * 1e9));
}

std::uint64_t parse_seed(const std::string &text, const std::string &what) {
  std::int64_t v = 0;
  const char *end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, v);
  // The whole text must be digits with an optional minus: "12x" stops short of the end, and
  // from_chars takes neither a leading space nor a plus. A number too big for 64 bits still
  // consumes all its digits, so it passes here and gets the range message below instead of "not a
  // whole number".
  if (text.empty() || at != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
    throw ScenarioError(fmt::format("{}: '{}' is not a whole number", what, text));
  if (ec == std::errc::result_out_of_range || v < 0)
    throw ScenarioError(fmt::format("{}: {} is out of range 0 .. {}", what, text, kMaxSeed));
  return static_cast<std::uint64_t>(v);
}

namespace {

// Reads a TOML text character by character, keeping what it takes to know how deep each value
// sits: the [table] or [[array]] it is in, the dotted parts of its key, and the inline tables and
// arrays open around it. Strings and comments are stepped over; the parser proper reports what
// is malformed.
class NestingScan {
 public:
  explicit NestingScan(std::string_view text) : t_(text), n_(text.size()) {}

  // One pass with two states: in_key_ says whether a character belongs to a key or to a value, and
  // open_ holds the brackets around it. For "[a.b]" and then "c.d = [1]", the header gives depth
  // 2, the key adds two parts for 4, and the array's elements sit at 5.
  Nesting run() {
    while (i_ < n_) {
      const char c = t_[i_];
      if (c == '\n') {
        end_line();
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '#') {
        while (i_ < n_ && t_[i_] != '\n')
          ++i_;
      } else if (line_start_ && open_.empty() && c == '[') {
        // A '[' is a header only as the first thing on a line with no bracket open; elsewhere it
        // starts an array, as in an array of arrays spread over several lines.
        table_header();
      } else {
        line_start_ = false;
        // Strings are skipped in keys as well as in values, so a dot inside a quoted key does not
        // count as a level.
        if (c == '"' || c == '\'') {
          skip_string();
          continue;
        }
        if (in_key_)
          key_char(c);
        else
          value_char(c);
        ++i_;
      }
    }
    return deepest_;
  }

 private:
  // An inline table ('{') or array ('[') open in the value being read, with the depth of the
  // slot it fills.
  struct Open {
    // The bracket's own character, which tells value_char whether a comma is followed by another
    // element or another key.
    char kind;
    std::size_t depth;
  };

  // Only a strictly greater depth moves the line, so the line reported is the first to reach the
  // deepest level, not the first to pass the caller's limit.
  void reach(std::size_t d) {
    if (d > deepest_.depth) {
      deepest_.depth = d;
      deepest_.line = line_;
    }
  }

  void end_line() {
    ++line_;
    // A newline ends a key and value only outside brackets. Inside an array or inline table the
    // state must survive it, or the next element would be read as a new key.
    if (open_.empty()) {
      in_key_ = true;
      line_start_ = true;
      parts_ = 1;
    }
    ++i_;
  }

  // Steps over the string that starts here: basic or literal, on one line or several.
  void skip_string() {
    const char q = t_[i_];
    // True when three quotes of the opening kind start at `at`; the length test comes first, so
    // nothing past the end is read.
    auto triple = [&](std::size_t at) {
      return at + 3 <= n_ && t_[at] == q && t_[at + 1] == q && t_[at + 2] == q;
    };
    const bool multi = triple(i_);
    i_ += multi ? 3 : 1;
    while (i_ < n_) {
      // Only basic strings have escapes; in a literal string a backslash is plain text. Stepping
      // over two characters keeps \" from closing the string, and a newline skipped this way must
      // still be counted. The step may leave i_ one past the end, which the i_ < n_ tests allow
      // for.
      if (t_[i_] == '\\' && q == '"') {
        if (i_ + 1 < n_ && t_[i_ + 1] == '\n') ++line_;
        i_ += 2;
        continue;
      }
      if (t_[i_] == '\n') {
        // i_ stays on the newline, so that run() passes it to end_line(), which counts it and
        // resets the key state.
        if (!multi) return;  // not closed: the parser says so
        ++line_;
      }
      if (multi ? triple(i_) : t_[i_] == q) {
        i_ += multi ? 3 : 1;
        while (multi && i_ < n_ && t_[i_] == q)  // up to two quotes may end the text itself
          ++i_;
        return;
      }
      ++i_;
    }
  }

  // A [table] or [[array]] header: its depth is its dotted parts.
  void table_header() {
    // "[a.b]" has depth 2 and "[[a.b]]" depth 3. The scan stops at the first ']'; what is left of
    // the header goes to key_char, which ignores it.
    std::size_t header = 1;
    ++i_;
    if (i_ < n_ && t_[i_] == '[') {
      ++header;  // an array of tables holds its tables one level down
      ++i_;
    }
    while (i_ < n_ && t_[i_] != ']' && t_[i_] != '\n') {
      if (t_[i_] == '"' || t_[i_] == '\'') {
        skip_string();
        continue;
      }
      if (t_[i_] == '.') ++header;
      ++i_;
    }
    // Keys on the following lines count from here until the next header replaces it.
    table_ = header;
    reach(table_);
    line_start_ = false;
  }

  void key_char(char c) {
    if (c == '.') {
      ++parts_;
    } else if (c == '=') {
      // Keys in an inline table count from the slot that the table fills, others from the current
      // header. For "a = {b.c = 1}" before any header, a is at 1 and b.c at 1 + 2 = 3.
      slot_ = (open_.empty() ? table_ : open_.back().depth) + parts_;
      reach(slot_);
      in_key_ = false;
    } else if (c == '}' && !open_.empty()) {
      open_.pop_back();  // an empty inline table, or a comma before the brace
      // The closed table was itself a value, so scanning goes on in the value around it; a comma
      // or newline then decides what follows.
      in_key_ = false;
    }
  }

  void value_char(char c) {
    if (c == '[' || c == '{') {
      // Stores the depth of the slot this bracket fills, because slot_ is overwritten while its
      // contents are read.
      open_.push_back({c, slot_});
      if (c == '[') {
        // An array's elements lie one level below it, and that level is counted even for an empty
        // array. An inline table adds nothing by itself; its keys add their own parts at the '='.
        slot_ = open_.back().depth + 1;
        reach(slot_);
      } else {
        in_key_ = true;
        parts_ = 1;
      }
    } else if ((c == ']' || c == '}') && !open_.empty()) {
      open_.pop_back();
    } else if (c == ',' && !open_.empty()) {
      if (open_.back().kind == '[') {
        // A nested value may have left slot_ deeper, so it is worked out again from the enclosing
        // array: in "[[1], [2]]" both inner arrays then fill slots of equal depth.
        slot_ = open_.back().depth + 1;
      } else {
        in_key_ = true;
        parts_ = 1;
      }
    }
  }

  std::string_view t_;
  std::size_t n_;
  std::size_t i_ = 0;
  int line_ = 1;
  Nesting deepest_;
  std::vector<Open> open_;
  std::size_t table_ = 0;  // depth of the current [table] or [[array]]
  std::size_t parts_ = 1;  // dotted parts of the key being read
  std::size_t slot_ = 0;   // depth of the value being read
  bool in_key_ = true, line_start_ = true;
};

}  // namespace

Nesting toml_nesting(std::string_view t) {
  return NestingScan(t).run();
}

// The pointers lead into `root`, which must outlive them and stay unchanged. An absent key gives
// an empty list, so the callers' loops simply do nothing.
std::vector<const toml::table *> table_array(const toml::table &root, const char *key,
                                             const std::string &source) {
  std::vector<const toml::table *> out;
  const toml::node *n = root.get(key);
  if (!n) return out;
  const toml::array *a = n->as_array();
  if (!a || !a->is_array_of_tables())
    throw ScenarioError(fmt::format("{}:{}: '{}' must be a list of tables ([[{}]])", source,
                                    n->source().begin.line, key, key));
  for (const toml::node &e : *a)
    out.push_back(e.as_table());
  return out;
}

namespace {

// Null means the table is absent, which is for the caller to judge: read_run refuses it, the other
// readers here leave the Scenario's defaults. A key of the wrong type is refused at once.
const toml::table *sub_table(const toml::table &root, const char *key, const std::string &source) {
  const toml::node *n = root.get(key);
  if (!n) return nullptr;
  if (!n->is_table())
    throw ScenarioError(fmt::format("{}:{}: '{}' must be a table ([{}])", source,
                                    n->source().begin.line, key, key));
  return n->as_table();
}

// Ends without a return, so it relies on fail_key never coming back. The readers below count on
// the same of fail when they dereference an optional just after testing it.
SwitchPosition parse_switch(const Section &s, const char *key, const std::string &v) {
  if (v == "up") return SwitchPosition::kUp;
  if (v == "mid") return SwitchPosition::kMid;
  if (v == "down") return SwitchPosition::kDown;
  s.fail_key(key, fmt::format("'{}' = \"{}\" is not a switch position (up, mid, down)", key, v));
}

// The position in this list is the index into PilotStep::switches and PilotState::switches, so the
// order matters.
const char *const kSwitchKeys[kSwitchCount] = {"switch_a", "switch_b", "switch_c", "switch_d",
                                               "switch_e", "switch_f", "switch_g", "switch_h"};

// An event at the very end of the run is accepted. Both times are in nanoseconds, and `duration`
// must already have been set by read_run.
void check_time(const Section &s, const char *key, std::uint64_t at, std::uint64_t duration) {
  if (at > duration)
    s.fail_key(key,
               fmt::format("'{}' = {} s lies after the end of the run ({} s)", key,
                           static_cast<double>(at) / 1e9, static_cast<double>(duration) / 1e9));
}

void read_run(const toml::table &root, const std::string &source, Scenario &sc,
              const ScenarioRules &) {
  const toml::table *run = sub_table(root, "run", source);
  if (!run) throw ScenarioError(fmt::format("{}: no [run] table (it holds duration_s)", source));
  Section s(*run, "run", source, {"name", "duration_s", "seed"});
  if (auto v = s.text("name")) sc.name = *v;
  auto d = s.seconds("duration_s");
  if (!d) s.fail(s.line(), "'duration_s' is missing");
  if (*d == 0) s.fail_key("duration_s", "'duration_s' must be above 0");
  sc.duration_ns = *d;
  if (auto v = s.integer("seed", 0, kMaxSeed)) sc.seed = static_cast<std::uint64_t>(*v);
}

void read_initial(const toml::table &root, const std::string &source, Scenario &sc,
                  const ScenarioRules &) {
  const toml::table *t = sub_table(root, "initial", source);
  if (!t) return;
  Section s(*t, "initial", source, {"position_m", "yaw_deg"});
  if (auto v = s.vec3("position_m", -1e4, 1e4)) sc.initial_position_m = *v;
  if (auto v = s.number("yaw_deg", -360, 360)) sc.initial_yaw_deg = *v;
}

// Keys left out stay empty optionals, so whoever applies the overrides can tell "not given" from a
// given zero.
void read_airframe(const toml::table &root, const std::string &source, Scenario &sc,
                   const ScenarioRules &) {
  const toml::table *t = sub_table(root, "airframe", source);
  if (!t) return;
  // Past twenty names clang-format would give each a line of its own.
  // clang-format off
  Section s(*t, "airframe", source,
            {"name", "mass_kg", "arm_length_m", "thrust_expo", "body_drag", "rotor_drag",
             "rotor_vertical_drag", "inertia_kg_m2", "thrust_coefficient", "torque_coefficient",
             "motor_time_constant_s", "max_rotor_speed_rad_s", "esc_min_us", "esc_max_us",
             "gear_half_span_m", "gear_depth_m", "gear_friction", "gear_restitution", "wind_mps",
             "static_port_coefficient", "ground_altitude_m", "ground_temperature_c"});
  // clang-format on
  AirframeOverrides &a = sc.airframe;
  a.line = static_cast<int>(s.line());
  a.name = s.text("name");
  a.thrust_expo = s.number("thrust_expo", 0, 1);
  a.body_drag = s.vec3("body_drag", 0, 10);
  a.rotor_drag = s.number("rotor_drag", 0, 1e-2);
  a.rotor_vertical_drag = s.number("rotor_vertical_drag", 0, 1e-2);
  a.mass_kg = s.number("mass_kg", 0.01, 100);
  a.arm_length_m = s.number("arm_length_m", 0.01, 5);
  a.inertia_kg_m2 = s.vec3("inertia_kg_m2", 1e-6, 100);
  a.thrust_coefficient = s.number("thrust_coefficient", 1e-9, 1e-2);
  a.torque_coefficient = s.number("torque_coefficient", 0, 1e-3);
  a.motor_time_constant_s = s.number("motor_time_constant_s", 0, 1);
  a.max_rotor_speed_rad_s = s.number("max_rotor_speed_rad_s", 1, 1e5);
  a.esc_min_us = s.number("esc_min_us", 800, 2200);
  a.esc_max_us = s.number("esc_max_us", 800, 2200);
  a.gear_half_span_m = s.number("gear_half_span_m", 0.005, 5);
  a.gear_depth_m = s.number("gear_depth_m", 0.005, 2);
  a.gear_friction = s.number("gear_friction", 0, 2);
  a.gear_restitution = s.number("gear_restitution", 0.14, 0.95);
  a.static_port_coefficient = s.number("static_port_coefficient", -2, 2);
  a.wind_mps = s.vec3("wind_mps", -50, 50);
  a.ground_altitude_m = s.number("ground_altitude_m", -400, 9000);
  a.ground_temperature_c = s.number("ground_temperature_c", -60, 60);
  // A missing end point is filled in for this test only and is not stored. With esc_min_us = 1700
  // alone, the span is 1832 - 1700 = 132 us, which is refused. The two fill-in values are 684 us
  // apart, so a failure means at least one key was given and fail_key has a key to point at.
  const double lo = a.esc_min_us.value_or(1148.0), hi = a.esc_max_us.value_or(1832.0);
  if (!(hi - lo >= 140.0))
    s.fail_key(a.esc_max_us ? "esc_max_us" : "esc_min_us",
               fmt::format("ESC end points {} .. {} us span less than 140 us", lo, hi));
}

// Must run after read_airframe: the steady wind may be given in either table, and the clash is
// seen only once the airframe's value is in `sc`.
void read_wind(const toml::table &root, const std::string &source, Scenario &sc,
               const ScenarioRules &) {
  if (const toml::table *t = sub_table(root, "wind", source)) {
    Section s(*t, "wind", source, {"steady_mps", "turbulence_mps", "length_scale_m"});
    if (sc.airframe.wind_mps && s.has("steady_mps"))
      s.fail_key("steady_mps",
                 "'steady_mps' and airframe.wind_mps both set the steady wind: give one");
    sc.wind.steady_mps = s.vec3("steady_mps", -50, 50);
    sc.wind.turbulence_mps = s.number("turbulence_mps", 0, 20).value_or(0);
    sc.wind.length_scale_m = s.number("length_scale_m", 1, 10000).value_or(100);
  }
}

void read_gust(const toml::table &root, const std::string &source, Scenario &sc,
               const ScenarioRules &) {
  for (const toml::table *t : table_array(root, "gust", source)) {
    Section s(*t, "gust", source, {"at_s", "duration_s", "velocity_mps"});
    GustEvent g;
    auto at = s.seconds("at_s");
    if (!at) s.fail(s.line(), "'at_s' is missing");
    // Only the start has to lie within the run; a gust may last beyond its end.
    check_time(s, "at_s", *at, sc.duration_ns);
    g.at_s = static_cast<double>(*at) / 1e9;
    g.duration_s = s.number("duration_s", 0.01, 600).value_or(1.0);
    auto v = s.vec3("velocity_mps", -50, 50);
    if (!v) s.fail(s.line(), "'velocity_mps' is missing");
    g.velocity_mps = *v;
    sc.wind.gusts.push_back(g);
  }
}

// Each step names just what it changes. A stick or switch left out stays an empty optional, which
// pilot_at takes as "leave it where it is".
void read_pilot(const toml::table &root, const std::string &source, Scenario &sc,
                const ScenarioRules &) {
  for (const toml::table *t : table_array(root, "pilot", source)) {
    std::set<std::string> keys = {"at_s", "ramp_s", "throttle", "yaw", "pitch", "roll"};
    for (const char *k : kSwitchKeys)
      keys.insert(k);
    Section s(*t, "pilot", source, keys);
    PilotStep p;
    p.line = static_cast<int>(s.line());
    auto at = s.seconds("at_s");
    if (!at) s.fail(s.line(), "'at_s' is missing");
    check_time(s, "at_s", *at, sc.duration_ns);
    p.at_ns = *at;
    p.ramp_ns = s.seconds("ramp_s").value_or(0);
    p.throttle = s.number("throttle", 0, 1);
    p.yaw = s.number("yaw", -1, 1);
    p.pitch = s.number("pitch", -1, 1);
    p.roll = s.number("roll", -1, 1);
    bool any = p.throttle || p.yaw || p.pitch || p.roll;
    for (int i = 0; i < kSwitchCount; ++i) {
      if (auto v = s.text(kSwitchKeys[i])) {
        p.switches[i] = parse_switch(s, kSwitchKeys[i], *v);
        any = true;
      }
    }
    if (!any) s.fail(s.line(), "names no stick and no switch");
    // Steps out of order are refused, not sorted, and pilot_at relies on that order to stop early.
    // Two steps at the same time are allowed and apply in file order.
    if (!sc.pilot.empty() && p.at_ns < sc.pilot.back().at_ns)
      s.fail_key("at_s", "steps must come in time order");
    sc.pilot.push_back(p);
  }
}

void read_link(const toml::table &root, const std::string &source, Scenario &sc,
               const ScenarioRules &) {
  for (const toml::table *t : table_array(root, "link", source)) {
    Section s(*t, "link", source, {"at_s", "event", "value"});
    LinkEvent e;
    e.line = static_cast<int>(s.line());
    auto at = s.seconds("at_s");
    if (!at) s.fail(s.line(), "'at_s' is missing");
    check_time(s, "at_s", *at, sc.duration_ns);
    e.at_ns = *at;
    auto ev = s.text("event");
    if (!ev) s.fail(s.line(), "'event' is missing");
    bool known = false;
    for (LinkEventKind k : kLinkEventKinds) {
      if (*ev == link_event_name(k)) {
        e.kind = k;
        known = true;
      }
    }
    if (!known) {
      std::vector<std::string> names;
      for (LinkEventKind k : kLinkEventKinds)
        names.emplace_back(link_event_name(k));
      s.fail_key("event",
                 fmt::format("'event' = \"{}\" is not a link event ({})", *ev, joined(names)));
    }
    // Tested by the key's presence and not its value, so even "value = 0" is refused on the other
    // kinds.
    if (s.has("value") && e.kind != LinkEventKind::kCorruptNextByte)
      s.fail_key("value", "'value' belongs to corrupt_next_byte only");
    e.value = static_cast<std::uint8_t>(s.integer("value", 0, 255).value_or(0));
    sc.link.push_back(e);
  }
  // Link events may be written in any order. The stable sort keeps events of the same time in file
  // order, so their sequence stays as written.
  std::stable_sort(sc.link.begin(), sc.link.end(),
                   [](const LinkEvent &a, const LinkEvent &b) { return a.at_ns < b.at_ns; });
}

// The pointer leads into `rules`; null means no chip has that name.
const ChipFaults *find_chip(const ScenarioRules &rules, const std::string &name) {
  for (const ChipFaults &c : rules.chips)
    if (c.chip == name) return &c;
  return nullptr;
}

// Refuses ("file:line: fault: ...") a fault its chip does not model, naming those it does.
void check_faults_offered(const Scenario &sc, const ScenarioRules &rules) {
  for (const FaultEvent &f : sc.faults) {
    // Dereferenced untested because read_fault has already refused any chip that find_chip does
    // not know.
    const std::vector<std::string> &offered = find_chip(rules, f.chip)->faults;
    if (std::find(offered.begin(), offered.end(), f.fault) != offered.end()) continue;
    throw ScenarioError(
        offered.empty()
            ? fmt::format("{}:{}: fault: the {} offers no fault: the firmware never reads it",
                          sc.source, f.line, f.chip)
            : fmt::format("{}:{}: fault: the {} does not model '{}' (it offers {})", sc.source,
                          f.line, f.chip, f.fault, joined(offered)));
  }
}

// Checks a fault twice: first that its name exists at all, then, once the tables are read, that
// its chip offers it. A misspelt name therefore gets the full list of faults, a misplaced one only
// those of its chip.
void read_fault(const toml::table &root, const std::string &source, Scenario &sc,
                const ScenarioRules &rules) {
  std::vector<std::string> chips;
  for (const ChipFaults &c : rules.chips)
    chips.push_back(c.chip);
  for (const toml::table *t : table_array(root, "fault", source)) {
    Section s(*t, "fault", source, {"at_s", "chip", "fault", "on"});
    FaultEvent f;
    f.line = static_cast<int>(s.line());
    // Without a time the fault is set from the start of the run, and without 'on' it is switched
    // on.
    f.at_ns = s.seconds("at_s").value_or(0);
    check_time(s, "at_s", f.at_ns, sc.duration_ns);
    auto chip = s.text("chip");
    if (!chip) s.fail(s.line(), "'chip' is missing");
    if (!find_chip(rules, *chip))
      s.fail_key("chip", fmt::format("'chip' = \"{}\" is not a chip ({})", *chip, joined(chips)));
    f.chip = *chip;
    auto fault = s.text("fault");
    if (!fault) s.fail(s.line(), "'fault' is missing");
    const std::vector<std::string> &names = rules.fault_names;
    if (std::find(names.begin(), names.end(), *fault) == names.end())
      s.fail_key("fault",
                 fmt::format("'fault' = \"{}\" is not a fault ({})", *fault, joined(names)));
    f.fault = *fault;
    f.on = s.flag("on").value_or(true);
    sc.faults.push_back(f);
  }
  std::stable_sort(sc.faults.begin(), sc.faults.end(),
                   [](const FaultEvent &a, const FaultEvent &b) { return a.at_ns < b.at_ns; });
  // Runs after the sort, so of several faults not offered the earliest in time is reported, not
  // the first in the file.
  check_faults_offered(sc, rules);
}

void read_output(const toml::table &root, const std::string &source, Scenario &sc,
                 const ScenarioRules &) {
  const toml::table *t = sub_table(root, "output", source);
  if (!t) return;
  Section s(*t, "output", source,
            {"log", "report", "trace", "vcd", "summary", "junit", "log_period_ms"});
  if (auto v = s.text("log")) sc.outputs.log = *v;
  if (auto v = s.text("report")) sc.outputs.report = *v;
  if (auto v = s.text("trace")) sc.outputs.trace = *v;
  if (auto v = s.text("vcd")) sc.outputs.vcd = *v;
  if (auto v = s.text("summary")) sc.outputs.summary = *v;
  if (auto v = s.text("junit")) sc.outputs.junit = *v;
  // Given in milliseconds, where fractions are allowed, and kept in nanoseconds: 2.5 becomes
  // 2500000.
  if (auto v = s.number("log_period_ms", 1, 1000))
    sc.outputs.log_period_ns = static_cast<std::uint64_t>(std::llround(*v * 1e6));
}

// The scenario's tables, each with its reader; [run] comes first since the others check their
// times against its duration.
struct TableReader {
  const char *name;
  void (*read)(const toml::table &root, const std::string &source, Scenario &sc,
               const ScenarioRules &rules);
};
// The order is part of the behaviour: besides [run] coming first, "airframe" must stay ahead of
// "wind", which reads its result.
const TableReader kTables[] = {
    {"run", read_run},       {"initial", read_initial}, {"airframe", read_airframe},
    {"wind", read_wind},     {"gust", read_gust},       {"pilot", read_pilot},
    {"link", read_link},     {"fault", read_fault},     {"firmware", read_firmware},
    {"expect", read_expect}, {"output", read_output},
};

Scenario read(const toml::table &root, const std::string &source, const ScenarioRules &rules) {
  Scenario sc;
  sc.source = source;
  // The names in kTables double as the keys allowed at the top level, so a new table needs only
  // its entry there.
  std::set<std::string> tables;
  for (const TableReader &t : kTables)
    tables.insert(t.name);
  { Section top(root, "", source, tables); }
  for (const TableReader &t : kTables)
    t.read(root, source, sc, rules);
  return sc;
}

}  // namespace

// Replays the timeline from its start on each call and keeps nothing between calls, so times may
// be asked for in any order. With one step at 9.0 s taking the throttle from 0 to 0.6 over 0.5 s,
// the time 9.25 s gives a fraction of 0.5 and a throttle of 0.3.
PilotState pilot_at(const std::vector<PilotStep> &timeline, std::uint64_t ns) {
  PilotState st;
  auto follow = [ns](double &value, const std::optional<double> &target, const PilotStep &p) {
    if (!target) return;
    // From the ramp's end on, the target is assigned as it stands, so the stick rests on the exact
    // figure. A step without a ramp also ends here, which keeps the division below away from zero.
    if (p.ramp_ns == 0 || ns >= p.at_ns + p.ramp_ns) {
      value = *target;
    } else {
      const double f = static_cast<double>(ns - p.at_ns) / static_cast<double>(p.ramp_ns);
      value += (*target - value) * f;
    }
  };
  for (const PilotStep &p : timeline) {
    // Steps are in time order, so the rest lie in the future too. This also keeps the unsigned ns
    // - p.at_ns in follow from wrapping round.
    if (p.at_ns > ns) break;
    // A ramp starts from where the stick is when it begins; a later step that starts before this
    // one ends takes over from the stick's position at that time, as a pilot's hand would.
    follow(st.sticks.throttle, p.throttle, p);
    follow(st.sticks.yaw, p.yaw, p);
    follow(st.sticks.pitch, p.pitch, p);
    follow(st.sticks.roll, p.roll, p);
    // Switches have no ramp: they change at the step's start even when its sticks move slowly.
    for (int i = 0; i < kSwitchCount; ++i)
      if (p.switches[i]) st.switches[i] = *p.switches[i];
  }
  return st;
}

Scenario read_scenario(const std::string &toml_text, const std::string &source_name,
                       const ScenarioRules &rules, const std::vector<std::string> &settings) {
  // Measured on the raw text, so that a text nested too deeply is refused before toml::parse works
  // on it.
  const Nesting nesting = toml_nesting(toml_text);
  if (nesting.depth > kMaxNesting)
    throw ScenarioError(
        fmt::format("{}:{}: nested more than {} levels deep (tables, dotted keys "
                    "and arrays); no scenario needs that",
                    source_name, nesting.line, kMaxNesting));
  toml::table root;
  try {
    root = toml::parse(toml_text, source_name);
  } catch (const toml::parse_error &e) {
    // Turned into a ScenarioError so that a syntax error reaches the caller as the same type as
    // the other refusals here.
    throw ScenarioError(fmt::format("{}:{}:{}: {}", source_name, e.source().begin.line,
                                    e.source().begin.column, e.description()));
  }
  // Settings change the parsed tree before it is read, so a value set this way meets the same
  // ranges and checks as one in the file. They apply in the order given.
  for (const std::string &s : settings)
    apply_setting(root, s);
  Scenario sc = read(root, source_name, rules);
  // An optional hook: it sees the Scenario with its tables read, but before the text and settings
  // are attached.
  if (rules.check_vehicle) rules.check_vehicle(sc);
  // The text is kept as written, without the settings' changes; both are needed to repeat the run.
  sc.text = toml_text;
  sc.settings = settings;
  return sc;
}

Scenario read_scenario_file(const std::string &path, const ScenarioRules &rules,
                            const std::vector<std::string> &settings) {
  // Binary mode keeps line ends as they are in the file, so the text stored in the Scenario
  // matches it byte for byte.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError(fmt::format("{}: cannot open the scenario file", path));
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) throw ScenarioError(fmt::format("{}: cannot read it", path));
  return read_scenario(text.str(), path, rules, settings);
}

// The default flight, in transmitter terms. The flight controller starts 3 s after the kernel and
// needs the gesture (throttle low, yaw right, pitch and roll full down-left) held for 1 s; it then
// idles 2 to 3 s before its loops run. The throttle stick is the vertical-speed set-point (0 holds
// the height, 0.5 climbs at 0.5 m/s); the yaw stick a yaw rate of up to 1 rad/s; switch C down
// stops the motors for the rest of the run.
const char *const kDefaultScenarioToml = R"(# Orvane default flight
[run]
name = "default flight"
duration_s = 24.0
seed = 1

[initial]
position_m = [0.0, 0.0, 0.0]
yaw_deg = 0.0

[output]
log = "flight.csv"
report = "flight.html"
log_period_ms = 10

# Sticks centred, throttle down, switch C up: the transmitter as the pilot switches it on.
[[pilot]]
at_s = 0.0
throttle = 0.0
yaw = 0.0
pitch = 0.0
roll = 0.0
switch_c = "up"

# Wait for the controller (it starts 3 s after the kernel), then hold the arming gesture.
[[pilot]]
at_s = 4.0
yaw = 1.0
pitch = -1.0
roll = -1.0

# Let go after 1.5 s: armed; the motors idle for 2 to 3 s.
[[pilot]]
at_s = 5.5
yaw = 0.0
pitch = 0.0
roll = 0.0

# Spin up and climb at 0.6 m/s for 3 s.
[[pilot]]
at_s = 9.0
throttle = 0.6
ramp_s = 0.5

# Hold the height: a vertical-speed set-point of zero. The firmware's vertical loop is
# proportional only, around a base throttle of 0.3 that is above this airframe's hover (about
# 0.21), so the hold climbs at about 0.5 m/s.
[[pilot]]
at_s = 12.0
throttle = 0.0
ramp_s = 0.5

# Yaw right at half rate for 3 s, then stop turning.
[[pilot]]
at_s = 15.0
yaw = 0.5
ramp_s = 0.3

[[pilot]]
at_s = 18.0
yaw = 0.0
ramp_s = 0.3

# Lock the motors: switch C down. The vehicle, some 8 m up by then, falls.
[[pilot]]
at_s = 21.0
switch_c = "down"
)";

}  // namespace sim::record
