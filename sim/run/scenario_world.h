// The world a scenario flies in: its airframe (a published one by name, with the scenario's
// overrides on top), the environment and the start. Refused, as a ScenarioError naming the
// [airframe] table's line, when the figures cannot belong to a real vehicle.
#pragma once

#include "sim/run/scenario_rules.h"
#include "sim/world/flight_world.h"

namespace sim::run {

FlightWorldConfig world_config(const Scenario &scenario);

}  // namespace sim::run
