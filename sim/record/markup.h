// Text placed inside HTML or XML, in an element or a quoted attribute. One escape serves both:
// the report's page and the JUnit file a CI system reads.
#pragma once

#include <string>
#include <string_view>

namespace sim::record {

// The five markup characters as entities; other control characters than tab, newline and
// carriage return become '?', since XML 1.0 has no place for them, even escaped.
std::string markup_escape(std::string_view text);

}  // namespace sim::record
