/*
 * Copies text one byte at a time, replacing the characters that markup would read as its own.
 */
#include "sim/record/markup.h"

namespace sim::record {

std::string markup_escape(std::string_view text) {
  std::string o;
  o.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '&':
        o += "&amp;";
        break;
      case '"':
        o += "&quot;";
        break;
      case '\'':
        o += "&apos;";
        break;
      default:
        // Where char is signed, bytes of multi-byte UTF-8 characters are negative; without the
        // cast they would count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r')
          o += '?';
        else
          o += c;
    }
  }
  return o;
}

}  // namespace sim::record
