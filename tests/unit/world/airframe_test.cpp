// The published airframes and the check that refuses figures no real vehicle has.
#include "sim/world/airframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "sim/world/motor.h"

namespace sim::world {
namespace {

// One reason per line, and an empty string when there are none, so a failed check prints every
// reason found.
std::string joined(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v)
    out += s + "\n";
  return out;
}

TEST(Airframes, EveryPublishedOneCanExistAndTheDefaultIsTheHummingbird) {
  ASSERT_EQ(airframes().size(), 3u);
  EXPECT_EQ(airframes().front().name, Airframe{}.name);
  EXPECT_EQ(Airframe{}.name, "hummingbird");
  for (const Airframe &a : airframes()) {
    EXPECT_EQ(joined(implausibilities(a)), "") << a.name;
    // Compares addresses: the lookup must return the entry inside airframes() itself, which
    // therefore has to be the same storage on each call.
    ASSERT_EQ(find_airframe(a.name), &a);
  }
  EXPECT_EQ(find_airframe("crazyflie"), nullptr);
}

// Figures the sources give as derived checks: hover rotor speed and thrust to weight.
TEST(Airframes, HoverAndThrustToWeightAreThePublishedOnes) {
  // For the Hummingbird and the Iris the command is hover speed over full speed, and the ratio is
  // its inverse squared: (1500 / 469.2)^2 = 10.22. For the SIH it is the plain inverse, 1 / 0.49 =
  // 2.04, as thrust there goes linearly with command.
  struct Case {
    const char *name;
    double hover_command;  // of full ESC command
    double thrust_to_weight;
  };
  for (const Case c : {Case{"hummingbird", 469.2 / 1500.0, 10.22},
                       Case{"iris", 803.0 / 1100.0, 1.88}, Case{"sih", 0.49, 2.04}}) {
    const Airframe &a = *find_airframe(c.name);
    const double weight = a.mass_kg * 9.80665;
    // Each of the four motors carries a quarter of the weight.
    EXPECT_NEAR(command_for_thrust(a.motor, weight / 4.0), c.hover_command, 0.002) << c.name;
    EXPECT_NEAR(4.0 * a.motor.max_thrust_n() / weight, c.thrust_to_weight, 0.01) << c.name;
  }
}

struct Broken {
  const char *what;
  std::function<void(Airframe &)> change;
  const char *reason;  // part of the sentence that must come out
};

TEST(Airframes, FiguresNoVehicleCanHaveAreRefusedWithTheReason) {
  // Every change is made to the default airframe, so the expected sentences quote its 0.5 kg and
  // 0.17 m; the inertia limit is 0.5 * 0.17^2 = 0.01445. The NaN case needs a check that fails
  // when a comparison with NaN is false.
  const Broken cases[] = {
      {"the Iris's inertia on the Hummingbird's frame (4 times what 0.5 kg at 0.17 m gives)",
       [](Airframe &a) { a.inertia_kg_m2 = iris().inertia_kg_m2; },
       "Ixx = 0.029125 kg m^2 is more than 0.5 kg at 0.17 m can have (at most 0.01445 kg m^2)"},
      {"a yaw moment above the sum of the others",
       [](Airframe &a) { a.inertia_kg_m2.diagonal() << 3e-3, 3e-3, 7e-3; },
       "Izz = 0.007 kg m^2 is more than the other two moments together (0.006 kg m^2)"},
      {"a moment of zero", [](Airframe &a) { a.inertia_kg_m2(1, 1) = 0.0; },
       "Iyy = 0 kg m^2 is not positive"},
      {"products of inertia", [](Airframe &a) { a.inertia_kg_m2(0, 1) = 1e-4; },
       "products of inertia"},
      {"thrust to weight 1.5 exactly: not above it",
       [](Airframe &a) { a.mass_kg = 4.0 * a.motor.max_thrust_n() / (1.5 * 9.80665); },
       "thrust to weight 1.5 is not above 1.5"},
      {"a NaN mass", [](Airframe &a) { a.mass_kg = std::nan(""); }, "mass nan kg is not positive"},
      {"negative drag", [](Airframe &a) { a.rotor_drag_coefficient = -1e-4; },
       "a drag coefficient is negative"},
      {"an expo beyond 1", [](Airframe &a) { a.motor.thrust_expo = 1.2; },
       "thrust expo 1.2 is outside 0 .. 1"},
      {"the gear all ahead of the centre of mass: it would fall on its tail",
       [](Airframe &a) {
         // Puts every foot at least 0.02 m ahead of the centre, whatever the sign of its x was.
         for (Eigen::Vector3d &f : a.gear.feet_m)
           f.x() = 0.02 + std::abs(f.x());
       },
       "the feet do not stand around the centre of mass"},
      {"the centre of mass on the line between two feet",
       [](Airframe &a) {
         // The origin lies on the edge between the first two feet, so standing exactly on the
         // border counts as not standing around it.
         a.gear.feet_m = {{0.1, 0, -0.05}, {-0.1, 0, -0.05}, {0.0, 0.1, -0.05}};
       },
       "the feet do not stand around the centre of mass"},
      {"two feet", [](Airframe &a) { a.gear.feet_m.resize(2); }, "2 feet cannot hold the vehicle"},
      {"a foot level with the centre of mass", [](Airframe &a) { a.gear.feet_m[1].z() = 0.0; },
       "a foot at 0 m height is not below the centre of mass"},
      {"a ground that gives back all it takes", [](Airframe &a) { a.gear.restitution = 1.0; },
       "restitution 1 is outside 0.14 .. below 1"},
      {"negative friction", [](Airframe &a) { a.gear.friction = -0.1; },
       "friction -0.1 is negative"},
  };
  for (const Broken &c : cases) {
    // A fresh airframe for each case keeps one case's change out of the next.
    Airframe a;
    c.change(a);
    const std::string why = joined(implausibilities(a));
    // Searches for the sentence instead of comparing the whole text, as one change may break more
    // than one rule.
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": got\n" << why;
  }
  // At the bound itself the figures can exist: all the mass at the hubs' distance.
  Airframe at_bound;
  // Ixx = Iyy = 0.007225 and Izz = 0.01445, which meets two limits at once: mass times arm
  // squared, and the sum of the other two moments. Both checks must therefore accept equality.
  // Halving a double is exact here, so the two halves add up to Izz with no rounding error.
  at_bound.inertia_kg_m2.diagonal() << 0.5 * 0.17 * 0.17 / 2.0, 0.5 * 0.17 * 0.17 / 2.0,
      0.5 * 0.17 * 0.17;
  EXPECT_EQ(joined(implausibilities(at_bound)), "");
}

}  // namespace
}  // namespace sim::world
