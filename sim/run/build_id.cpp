/*
 * Keeps orvane_build_id.h behind one function, so callers need not include it.
 */
#include "sim/run/build_id.h"

#include "orvane_build_id.h"

namespace sim::run {
const char *build_id() {
  return ORVANE_BUILD_ID;
}
}  // namespace sim::run
