/*
 * Slow path of the register checks: the inline tests in RegisterTable call in here only once an
 * access has failed them. Each report repeats the tests to find which one failed, then sends the
 * Diagnostics object a message locating the register. For writes, the result also decides whether
 * the model takes the value.
 */
#include "sim/mcu/register_table.h"

#include <cstdio>
#include <string>

#include "sim/mcu/diagnostics.h"

namespace sim {

// digits is a minimum width, zero-padded: hex(0x1C, 2) gives "0x1C", hex(0x1C, 8) "0x0000001C".
std::string hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(v));
  return buf;
}

namespace {
// "GPIOC->LCKR", or "RCC offset 0x1C" for a word without a register.
std::string where(const RegisterTable &t, unsigned word, char instance) {
  std::string s(t.block);
  if (instance != 0) s += instance;
  // The range test must come first, since word may lie past the end of regs.
  if (word < t.count && !t.regs[word].name.empty())
    return s + "->" + std::string(t.regs[word].name);
  return s + " offset " + hex(word * 4u, 2);
}
}  // namespace

void RegisterTable::report_read(unsigned word, Diagnostics &d, char instance) const {
  if (word >= count || regs[word].name.empty())
    d.misuse("read of reserved " + where(*this, word, instance));
  else
    d.not_modelled("read of " + where(*this, word, instance));
}

bool RegisterTable::report_write(unsigned word, std::uint32_t v, Diagnostics &d,
                                 char instance) const {
  const std::string at = where(*this, word, instance);
  if (word >= count || regs[word].name.empty()) {
    d.misuse("write to reserved " + at + " (ignored)");
    return false;
  }
  const RegisterInfo &r = regs[word];
  if (!r.modelled) {
    d.not_modelled("write to " + at + " (ignored)");
    return false;
  }
  if (r.writable == 0) {
    d.misuse("write to read-only " + at + " (ignored)");
    return false;
  }
  // Only write_known's mask test can have failed here. Writing 0x43 to SPI CR2 (reset 0, writable
  // 0xF7, implemented 0x03) reports 0x00000040.
  d.not_modelled("write to " + at + ": bits " +
                 hex((v ^ r.reset) & r.writable & ~r.implemented, 8) +
                 " have no effect in the model");
  return true;
}

}  // namespace sim
