// Register tables: what a peripheral's register block holds, word by word, as the reference manual
// gives it: the vendor's field name, byte offset, reset value, the bits software can write and the
// bits the model acts on.
//
// A model checks every access against its table before acting on it, so what the model does not
// cover reports itself instead of reading as 0 or being dropped without a word:
//   - a reserved word, read or written: "misuse" (the access is ignored, reads give 0);
//   - a register the model does not have: "not modelled" (ignored, reads give its reset value);
//   - a write to a read-only register: "misuse" (ignored);
//   - a write that changes writable bits the model does not act on: "not modelled" (the value is
//     still kept, so it reads back).
// The checks on the hot path are one table entry and a mask test; the reports are out of line.
//
// Seam: the tables live with the models in sim/mcu and know nothing of the vendor structs. The
// platform's binding (platform/hal/src/device_registers.cpp) checks at compile time that every
// named entry sits at the offset of the vendor struct's field of the same name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

class Diagnostics;

// A bit field of a register, named once beside the register's table, read and written by name:
// `cr1::kUe.in(cr1)`, `cr2::kStop.of(cr2)`, `ccmr::kOc1m.step(1, 8)` for channel 2's copy.
struct Field {
  std::uint8_t shift;
  std::uint8_t width = 1;

  constexpr std::uint32_t mask() const {
    return (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u) << shift;
  }
  // The field's value in a register word.
  constexpr std::uint32_t of(std::uint32_t word) const { return (word & mask()) >> shift; }
  // True when any of its bits is set in the word (a flag, an enable).
  constexpr bool in(std::uint32_t word) const { return (word & mask()) != 0; }
  // The value v in the field's place (cut to its width), to compose a word or a mask.
  constexpr std::uint32_t place(std::uint32_t v) const { return (v << shift) & mask(); }
  // The word with the field replaced by v.
  constexpr std::uint32_t with(std::uint32_t word, std::uint32_t v) const {
    return (word & ~mask()) | place(v);
  }
  // The n-th copy of a field repeated every `stride` bits (one per channel or stream).
  constexpr Field step(unsigned n, unsigned stride) const {
    return Field{static_cast<std::uint8_t>(shift + n * stride), width};
  }
  // The bits of its first n copies every `stride` bits.
  constexpr std::uint32_t every(unsigned n, unsigned stride) const {
    std::uint32_t m = 0;
    for (unsigned i = 0; i < n; ++i)
      m |= step(i, stride).mask();
    return m;
  }
};

// The bits of several fields at once: `bits(cr1::kUe, cr1::kTe)`.
template <class... F>
constexpr std::uint32_t bits(F... f) {
  return (f.mask() | ...);
}

struct RegisterInfo {
  std::string_view name;      // the vendor's field name ("CR", "AFR[0]"); empty: a reserved word
  std::uint16_t offset;       // byte offset in the block
  std::uint32_t reset;        // value after reset
  std::uint32_t writable;     // bits software can write on the chip (0: read-only)
  std::uint32_t implemented;  // the writable bits the model acts on
  bool modelled = true;       // false: the model does not have this register at all
};

struct RegisterTable {
  std::string_view block;  // "RCC", "GPIO", ...
  const RegisterInfo *regs;
  unsigned count;

  constexpr const RegisterInfo &operator[](unsigned word) const { return regs[word]; }

  // True when the access may go ahead; otherwise reported, and the read gives fallback_value().
  bool read_known(unsigned word, Diagnostics &d, char instance = 0) const {
    if (word < count && regs[word].modelled && !regs[word].name.empty()) return true;
    report_read(word, d, instance);
    return false;
  }
  std::uint32_t fallback_value(unsigned word) const {
    return word < count && !regs[word].name.empty() ? regs[word].reset : 0;
  }
  // True when the model is to take the write (possibly after a "not modelled" report for bits it
  // does not act on); false when the write is to be ignored.
  bool write_known(unsigned word, std::uint32_t v, Diagnostics &d, char instance = 0) const {
    if (word < count) {
      const RegisterInfo &r = regs[word];
      if (r.modelled && r.writable != 0 && ((v ^ r.reset) & r.writable & ~r.implemented) == 0)
        return true;
    }
    return report_write(word, v, d, instance);
  }

  // ---- compile-time checks
  // Every entry at its own word, names unique, implemented bits writable.
  constexpr bool well_formed() const {
    for (unsigned i = 0; i < count; ++i) {
      if (regs[i].offset != i * 4u) return false;
      if ((regs[i].implemented & ~regs[i].writable) != 0) return false;
      for (unsigned j = 0; j < i; ++j)
        if (!regs[i].name.empty() && regs[i].name == regs[j].name) return false;
    }
    return true;
  }
  // The word of the named register, for a model's own register ids; a name the table does not
  // have does not compile.
  consteval unsigned word(std::string_view name) const {
    for (unsigned i = 0; i < count; ++i)
      if (regs[i].name == name) return i;
    throw "no register of that name in the table";
  }
  // Byte offset of the named register; -1 when the table has none of that name.
  constexpr int offset_of(std::string_view name) const {
    for (unsigned i = 0; i < count; ++i)
      if (regs[i].name == name) return regs[i].offset;
    return -1;
  }

 private:
  void report_read(unsigned word, Diagnostics &d, char instance) const;
  bool report_write(unsigned word, std::uint32_t v, Diagnostics &d, char instance) const;
};

// A register value or address as the models' reports show it: "0x1C", "0x4001300C".
std::string hex(std::uint32_t v, int digits);

template <unsigned N>
constexpr RegisterTable make_register_table(std::string_view block, const RegisterInfo (&regs)[N]) {
  return RegisterTable{block, regs, N};
}

}  // namespace sim
