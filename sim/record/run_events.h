// What happened in a run and when, on the virtual clock: the vehicle's milestones as the flight
// record saw them (armed, motors spun, every take-off and touchdown, locked) and what the scenario
// did to the machine (link events, fault switches). A plain record: the summary, the report and the
// expectations all read the same list, and none of them needs the simulator to do so.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim::record {

struct RunEvent {
  double t_s = 0;
  std::string name;    // one of run_event_names()
  std::string detail;  // what exactly, for link events and faults ("barometer absent on")
};

// Every name an event may carry, in the order a flight usually meets them. "landed" is not among
// them: it is a state at the end of the run (on the ground after the last touchdown), which the
// summary and the expectations work out from the touchdowns.
const std::vector<std::string> &run_event_names();
bool is_run_event_name(const std::string &name);

class RunEvents {
 public:
  // `name` must be one of run_event_names(); events come in time order.
  void add(double t_s, std::string name, std::string detail = {});
  const std::vector<RunEvent> &all() const { return events_; }
  // The first event of that name at or after `from_s` and at or before `to_s`.
  std::optional<double> first(const std::string &name, double from_s = 0,
                              double to_s = 1e300) const;
  std::optional<double> last(const std::string &name) const;
  std::size_t count(const std::string &name, double from_s = 0, double to_s = 1e300) const;

 private:
  std::vector<RunEvent> events_;
};

}  // namespace sim::record
