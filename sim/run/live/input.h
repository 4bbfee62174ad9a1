// The live pilot as the run sees it: the hands last sent by whoever holds the sticks (a page or
// the host's joystick), taken at the instants the run stops at, and everything the firmware was
// shown, recorded at the instant it was shown, so that the flight can be written out as a
// scenario that replays it exactly.
//
// Losing the pilot (the page's connection drops, the joystick is unplugged) is the transmitter
// going quiet: the receiver falls back to its failsafe frames (lost_failsafe: channel 1 at 1000,
// channel 12 at 300, throttle low, the rest centred), which the firmware reads as an offline link
// and answers with its motor lock. When a pilot takes the sticks again the link is regained,
// unless the scenario itself has the link down at that time: the scenario's link events still
// apply, and a pilot's return never lifts a loss the scenario put in.
//
// Threads: the pilot's side (set_hands, pilot_lost, pilot_back) may be called from any thread;
// the run's side (link_events, pilot, the records) from the run's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/run/flight.h"
#include "sim/run/scenario_rules.h"

namespace sim::run::live {

// One change the firmware was shown: the hands from `at_ns` on.
struct RecordedHands {
  std::uint64_t at_ns = 0;
  PilotState hands;
};

// An input that reached the run, for the input-to-motor figure: when the key moved (page clock,
// ms since 1970; absent when the page did not say) and when the message arrived.
struct AppliedInput {
  PilotState hands;
  std::uint64_t seq = 0;
  std::uint64_t at_ns = 0;
  std::optional<double> key_ms;
  double arrived_ms = 0;
};

double wall_ms_now();  // wall clock, ms since 1970

class LiveInput final : public PilotSource {
 public:
  // `scenario_link`: the scenario's own link events, in time order.
  explicit LiveInput(std::vector<LinkEvent> scenario_link);

  // ---- the pilot's side
  // The pilot's hands; switches left unset keep their position.
  void set_hands(const Sticks &sticks,
                 const std::array<std::optional<SwitchPosition>, kSwitchCount> &switches,
                 std::uint64_t seq, std::optional<double> key_ms);
  void pilot_lost();
  void pilot_back();
  bool has_flown() const;  // a pilot has taken the sticks at least once
  PilotState hands() const;

  // ---- the run's side
  void link_events(std::uint64_t now_ns, std::vector<LinkEvent> &out) override;
  PilotState pilot(std::uint64_t now_ns) override;
  const std::vector<RecordedHands> &recorded_hands() const { return recorded_; }
  const std::vector<LinkEvent> &recorded_link() const { return recorded_link_; }
  // The input the firmware was last shown that it had not been shown before, once: for the
  // latency figure.
  std::optional<AppliedInput> take_applied();
  bool pilot_present() const;

 private:
  enum class Link : std::uint8_t { kUp, kFailsafe, kSilent };
  Link scenario_link_at(std::uint64_t now_ns);

  std::vector<LinkEvent> scenario_link_;
  std::size_t next_scenario_link_ = 0;
  Link scenario_state_ = Link::kUp;
  Link receiver_state_ = Link::kUp;  // as the run last left it

  mutable std::mutex mu_;
  PilotState hands_;
  bool present_ = false, flown_ = false;
  std::uint64_t seq_ = 0;
  std::optional<double> key_ms_;
  double arrived_ms_ = 0;
  std::uint64_t shown_seq_ = 0;
  bool fresh_ = false;

  std::optional<PilotState> last_shown_;
  std::vector<RecordedHands> recorded_;
  std::vector<LinkEvent> recorded_link_;
  std::optional<AppliedInput> applied_;
};

}  // namespace sim::run::live
