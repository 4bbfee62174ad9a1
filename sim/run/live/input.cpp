/*
 * Holds the pilot's latest hands and presence on one side and hands them to the run on the other.
 * The fields that set_hands() and the pilot calls write are guarded by mu_; the link states and
 * the records belong to the run's thread and are used without it. link_events() combines the
 * scenario's link with the pilot's presence, while pilot() returns the hands and records each
 * change.
 */
#include "sim/run/live/input.h"

namespace sim::run::live {

double wall_ms_now() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

LiveInput::LiveInput(std::vector<LinkEvent> scenario_link)
    : scenario_link_(std::move(scenario_link)) {}

void LiveInput::set_hands(const Sticks &sticks,
                          const std::array<std::optional<SwitchPosition>, kSwitchCount> &switches,
                          std::uint64_t seq, std::optional<double> key_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  hands_.sticks = sticks;
  for (int i = 0; i < kSwitchCount; ++i)
    if (switches[i]) hands_.switches[i] = *switches[i];
  seq_ = seq;
  key_ms_ = key_ms;
  arrived_ms_ = wall_ms_now();
  // Only the newest message is kept: if seq 5 and 6 both arrive between two calls of pilot(), only
  // 6 is reported as applied.
  fresh_ = true;
  present_ = flown_ = true;
}

void LiveInput::pilot_lost() {
  std::lock_guard<std::mutex> lock(mu_);
  present_ = false;
}

void LiveInput::pilot_back() {
  std::lock_guard<std::mutex> lock(mu_);
  present_ = flown_ = true;
}

bool LiveInput::has_flown() const {
  std::lock_guard<std::mutex> lock(mu_);
  return flown_;
}

bool LiveInput::pilot_present() const {
  std::lock_guard<std::mutex> lock(mu_);
  return present_;
}

PilotState LiveInput::hands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hands_;
}

// The index only moves forward, so events must be sorted by time and now_ns must not go back.
LiveInput::Link LiveInput::scenario_link_at(std::uint64_t now_ns) {
  // The run has just applied these; the receiver is where the last of them left it.
  while (next_scenario_link_ < scenario_link_.size() &&
         scenario_link_[next_scenario_link_].at_ns <= now_ns) {
    switch (scenario_link_[next_scenario_link_++].kind) {
      case LinkEventKind::kLostFailsafe:
        scenario_state_ = receiver_state_ = Link::kFailsafe;
        break;
      case LinkEventKind::kLostSilent:
        scenario_state_ = receiver_state_ = Link::kSilent;
        break;
      case LinkEventKind::kRegained:
        // Resetting receiver_state_ too matters when the pilot is gone: the scenario's regain
        // leaves the receiver up, link_events() still wants failsafe, and so it issues a new loss.
        scenario_state_ = receiver_state_ = Link::kUp;
        break;
      case LinkEventKind::kCorruptNextByte:
      case LinkEventKind::kDropNextByte:
        break;
    }
  }
  return scenario_state_;
}

void LiveInput::link_events(std::uint64_t now_ns, std::vector<LinkEvent> &out) {
  const Link scenario = scenario_link_at(now_ns);
  bool gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Before anyone has flown, a missing pilot is not a loss.
    gone = flown_ && !present_;
  }
  // Without a pilot the transmitter is off: the receiver's failsafe, unless the scenario has the
  // link in a worse state already.
  const Link want = gone && scenario == Link::kUp ? Link::kFailsafe : scenario;
  if (want == receiver_state_) return;
  LinkEvent e;
  e.at_ns = now_ns;
  e.kind = want == Link::kUp         ? LinkEventKind::kRegained
           : want == Link::kFailsafe ? LinkEventKind::kLostFailsafe
                                     : LinkEventKind::kLostSilent;
  receiver_state_ = want;
  out.push_back(e);
  // Only events made here are recorded; the scenario's own are already in its list.
  recorded_link_.push_back(e);
}

PilotState LiveInput::pilot(std::uint64_t now_ns) {
  PilotState h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    h = hands_;
    if (fresh_) {
      applied_ = AppliedInput{h, seq_, now_ns, key_ms_, arrived_ms_};
      fresh_ = false;
    }
  }
  // The first call always records, as last_shown_ is still empty.
  if (!last_shown_ || *last_shown_ != h) {
    recorded_.push_back({now_ns, h});
    last_shown_ = h;
  }
  return h;
}

std::optional<AppliedInput> LiveInput::take_applied() {
  std::optional<AppliedInput> a;
  a.swap(applied_);
  return a;
}

}  // namespace sim::run::live
