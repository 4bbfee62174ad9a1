// The one escape behind the report's page and the JUnit file: every markup character, and the
// control characters XML cannot hold even escaped, while the ones it can stay.
#include <gtest/gtest.h>

#include "sim/record/markup.h"

namespace {

TEST(MarkupEscape, EscapesMarkupAndDropsWhatXmlCannotHold) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;"},
      {"&amp;", "&amp;amp;"},  // escaped once more, not taken as already escaped
      {"tab\tnew\nline\rcr", "tab\tnew\nline\rcr"},
      {std::string("bell\x07nul") + '\0' + "esc\x1b", "bell?nul?esc?"},
      {"grad \xc2\xb0", "grad \xc2\xb0"},  // UTF-8 passes through
  };
  for (const Case &c : cases)
    EXPECT_EQ(sim::record::markup_escape(c.in), c.out) << c.in;
}

}  // namespace
