// What built this program: the source's commit ("-dirty" with uncommitted changes), the compiler
// and the build type. Named in the report and the metadata; the run hash does not depend on it.
#pragma once

namespace sim::run {
const char *build_id();
}
