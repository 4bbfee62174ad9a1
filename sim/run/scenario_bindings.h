// Where a scenario reaches the chip models that sit beside the machine: the pilot's hands on the
// receiver's transmitter, link events on the receiver, and fault switches on each chip. Every
// such touch is in this file and its .cpp, so a model that joins the machine is wired to
// scenarios here and nowhere else.
//
// A binding that has no model to act on returns false and the runner reports, once per kind, what
// the run could not do; the run itself goes on.
#pragma once

#include <string>

#include "sim/run/scenario_rules.h"
#include "sim/run/terms.h"

namespace sim::run {

// Sets the chip records of a machine from the scenario before it is built (seed, faults in effect
// from the start).
void configure_chips(MachineConfig &config, const Scenario &scenario);

// The models a closed flight needs (the receiver for the pilot, the IMU for the attitude) are in
// the machine; otherwise false with what is missing in `why`.
bool closed_loop_available(const MachineConfig &config, std::string *why);

// The transmitter shows these sticks and switches from now on.
bool apply_pilot(Machine &m, const PilotState &pilot);
bool apply_link_event(Machine &m, const LinkEvent &event);

enum class FaultApplied : std::uint8_t {
  kActs,
  kNoModel,  // the chip is not in this machine
  kTooLate,  // switched, but the chip is past the moment the fault could act
};
FaultApplied apply_fault(Machine &m, const FaultEvent &event);
// Why a fault switched at a time it cannot act changes nothing ("the driver has read the
// identity").
std::string too_late_reason(const FaultEvent &event);

}  // namespace sim::run
