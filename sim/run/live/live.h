// A live run: the flight paced to the wall clock, the pilot's hands from a page or the host's
// joystick instead of the scenario's timeline (the rest of the scenario still applies), the page
// fed with the flight as it happens, and the flight recorded as a scenario that replays it.
//
//   sim::run::live::Session live(options, flight);   // binds the port; prints where the page is
//   sim::run::FlightResult r = sim::run::run_flight(flight);
//   for (const std::string &l : live.finish(r)) puts(l.c_str());
//
// The run waits at virtual time 0 until a pilot takes the sticks, then keeps virtual time
// `pace` times the wall clock's, and stops at the end of its duration, when the pilot stops it
// from the page, closes the pilot's page, or on Ctrl-C.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/run/flight.h"

namespace sim::run::live {

// Refused before anything runs (exit status 2), with what to do instead.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LiveOptions {
  double pace = 1.0;
  std::string bind = "127.0.0.1";
  std::uint16_t port = 8080;
  std::string record = "live-flight.toml";  // the recorded scenario; empty: none
  std::optional<int> joystick;              // a host joystick flies instead of a page
  std::string joystick_calibration = "joystick.toml";
  std::string scenario_text, scenario_source;  // what the run flies, for the recording
};

// The longest live run when the scenario does not say (the built-in default's is for a planned
// flight, too short to fly by hand).
inline constexpr double kDefaultLiveDurationS = 600.0;
inline constexpr double kMaxPace = 100.0;

class Session {
 public:
  // Checks the options, binds the port, starts the joystick and hooks itself into `flight`
  // (which must outlive it); throws Refused.
  Session(LiveOptions options, FlightOptions &flight);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  std::string url() const;
  // After the run: tells the pages, closes them, writes the recording; the lines to print.
  std::vector<std::string> finish(const FlightResult &result);
  // Whether finish found nothing wrong (the recording written).
  bool ok() const { return ok_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = true;
};

}  // namespace sim::run::live
