/*
 * Keeps a run's events in the order they were added and answers queries by a linear search of that
 * list. add() refuses an unlisted name; the queries do not, they just find nothing.
 */
#include "sim/record/run_events.h"

#include <algorithm>
#include <stdexcept>

namespace sim::record {

const std::vector<std::string> &run_event_names() {
  static const std::vector<std::string> names = {
      "armed",  "motors_spun", "took_off", "touchdown",
      "locked", "link",        "fault",    "fault_cannot_act",
  };
  return names;
}

bool is_run_event_name(const std::string &name) {
  const auto &n = run_event_names();
  return std::find(n.begin(), n.end(), name) != n.end();
}

void RunEvents::add(double t_s, std::string name, std::string detail) {
  // A misspelt name would make an expectation on it silently never match.
  if (!is_run_event_name(name)) throw std::logic_error("unknown run event '" + name + "'");
  events_.push_back({t_s, std::move(name), std::move(detail)});
}

// Both ends of the window count. The search stops at the first match in list order, which is the
// earliest only because events are added in time order.
std::optional<double> RunEvents::first(const std::string &name, double from_s, double to_s) const {
  for (const RunEvent &e : events_)
    if (e.name == name && e.t_s >= from_s && e.t_s <= to_s) return e.t_s;
  return std::nullopt;
}

// Searches from the back, so of two events with one name the one added later wins.
std::optional<double> RunEvents::last(const std::string &name) const {
  for (auto it = events_.rbegin(); it != events_.rend(); ++it)
    if (it->name == name) return it->t_s;
  return std::nullopt;
}

std::size_t RunEvents::count(const std::string &name, double from_s, double to_s) const {
  return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const auto &e) {
    return e.name == name && e.t_s >= from_s && e.t_s <= to_s;
  }));
}

}  // namespace sim::record
