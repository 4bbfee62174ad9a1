#include "sim/run/live/recording.h"

#include <fmt/core.h>

#include <toml++/toml.h>
#include <algorithm>
#include <fstream>
#include <sstream>

namespace sim::run::live {

namespace {

// Seconds that read back as exactly these nanoseconds (the parser rounds to the nearest one).
std::string seconds(std::uint64_t ns) {
  return fmt::format("{}", static_cast<double>(ns) / 1e9);
}

// Faults and gusts due after the stop never acted; the parser would refuse them past the end.
void drop_events_after(toml::table &root, std::uint64_t stop_ns) {
  for (const char *timed : {"fault", "gust"}) {
    toml::array *events = root[timed].as_array();
    if (!events) continue;
    std::vector<std::size_t> late;
    for (std::size_t i = 0; i < events->size(); ++i) {
      const toml::table *e = events->get(i)->as_table();
      const toml::node *at = e ? e->get("at_s") : nullptr;
      const double at_s = at ? at->value<double>().value_or(0.0) : 0.0;
      if (seconds_to_ns(at_s, "at_s") > stop_ns) late.push_back(i);
    }
    for (auto it = late.rbegin(); it != late.rend(); ++it)
      events->erase(events->begin() + static_cast<std::ptrdiff_t>(*it));
    if (events->empty()) root.erase(timed);
  }
}

// The scenario as written, its run set to what was flown and its outputs to those it wrote; its
// timeline is replaced and its expectations were about the planned flight, not this one.
toml::table flown_scenario_table(const Recording &r) {
  toml::table root;
  try {
    root = toml::parse(r.scenario_text, r.scenario_source);
  } catch (const toml::parse_error &e) {
    throw ScenarioError(fmt::format("{}: {}", r.scenario_source, e.description()));
  }
  root.erase("pilot");
  root.erase("link");
  root.erase("expect");

  toml::table &run = *root["run"].as_table();
  run.insert_or_assign("name", r.flown.name);
  run.insert_or_assign("duration_s", static_cast<double>(r.stop_ns) / 1e9);
  run.insert_or_assign("seed", static_cast<std::int64_t>(r.flown.seed));
  drop_events_after(root, r.stop_ns);

  toml::table out;
  if (const toml::table *o = root["output"].as_table()) out = *o;
  out.insert_or_assign("log", r.flown.outputs.log);
  out.insert_or_assign("report", r.flown.outputs.report);
  out.insert_or_assign("trace", r.flown.outputs.trace);
  out.insert_or_assign("vcd", r.flown.outputs.vcd);
  out.insert_or_assign("log_period_ms", static_cast<double>(r.flown.outputs.log_period_ns) / 1e6);
  root.insert_or_assign("output", out);
  return root;
}

// The scenario's link events that came before the stop, then the live pilot's: on a tie the
// scenario's go first, as the run applied them.
void write_link_events(const Recording &r, std::ostringstream &text) {
  std::vector<LinkEvent> link;
  for (const LinkEvent &e : r.flown.link)
    if (e.at_ns <= r.stop_ns) link.push_back(e);
  for (const LinkEvent &e : r.live_link)
    if (e.at_ns <= r.stop_ns) link.push_back(e);
  std::stable_sort(link.begin(), link.end(),
                   [](const LinkEvent &a, const LinkEvent &b) { return a.at_ns < b.at_ns; });
  for (const LinkEvent &e : link) {
    text << fmt::format("\n[[link]]\nat_s = {}\nevent = \"{}\"\n", seconds(e.at_ns),
                        link_event_name(e.kind));
    if (e.kind == LinkEventKind::kCorruptNextByte) text << fmt::format("value = {}\n", e.value);
  }
}

// Every step names every stick and switch, so that it stands on its own.
void write_pilot_steps(const Recording &r, std::ostringstream &text) {
  for (const RecordedHands &h : r.hands) {
    if (h.at_ns > r.stop_ns) break;
    const Sticks &s = h.hands.sticks;
    text << fmt::format("\n[[pilot]]\nat_s = {}\nthrottle = {}\nyaw = {}\npitch = {}\nroll = {}\n",
                        seconds(h.at_ns), s.throttle, s.yaw, s.pitch, s.roll);
    for (int i = 0; i < kSwitchCount; ++i)
      text << fmt::format("switch_{} = \"{}\"\n", static_cast<char>('a' + i),
                          switch_position_name(h.hands.switches[i]));
  }
}

}  // namespace

std::string recorded_scenario(const Recording &r) {
  if (r.stop_ns == 0)
    throw ScenarioError("the live run stopped before it began: nothing to record");
  const toml::table root = flown_scenario_table(r);
  std::ostringstream text;
  text << "# A live flight of " << r.scenario_source
       << ", recorded as the firmware saw it: replay it without --live.\n"
       << root << "\n";
  write_link_events(r, text);
  write_pilot_steps(r, text);
  return text.str();
}

std::string read_scenario_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw ScenarioError(fmt::format("{}: cannot read it", path));
  return text.str();
}

}  // namespace sim::run::live
