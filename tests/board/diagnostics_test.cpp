// Model diagnostics past the number kept: the counts still cover every report, and the number
// not kept is reported.
#include <gtest/gtest.h>

#include <string>

#include "sim/mcu/diagnostics.h"

namespace {

using sim::DiagKind;

TEST(Diagnostics, CountsEveryReportEvenPastTheNumberKept) {
  sim::Diagnostics d;
  for (std::size_t i = 0; i < sim::Diagnostics::kMaxKept; ++i)
    d.misuse("stuck loop " + std::to_string(i));
  d.not_modelled("late feature");
  d.misuse("late misuse");
  d.not_modelled("another late feature");
  EXPECT_EQ(d.count(DiagKind::kMisuse), sim::Diagnostics::kMaxKept + 1);
  EXPECT_EQ(d.count(DiagKind::kNotModelled), 2u);
  EXPECT_EQ(d.all().size(), sim::Diagnostics::kMaxKept);
  EXPECT_EQ(d.dropped(), 3u);
  EXPECT_FALSE(d.contains(DiagKind::kNotModelled, "late feature"));  // not kept
  d.clear();
  EXPECT_EQ(d.count(DiagKind::kMisuse), 0u);
  EXPECT_EQ(d.dropped(), 0u);
}

}  // namespace
