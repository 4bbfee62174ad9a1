/*
 * Records level changes of chosen pins and writes them as VCD text. Pins are registered with add,
 * then change keeps each real transition in memory, or writes it straight out once stream_to has
 * opened a file. Signal indexes link the parts: by_pin_ maps a pin to one, and vcd_id turns it
 * into the name used in the file. Signals must be added before the header is written, and changes
 * must arrive in time order, because times are written as they come.
 */
#include "sim/mcu/waveform.h"

#include <fstream>
#include <stdexcept>

namespace sim {

namespace {
// VCD identifiers: printable characters from '!' on, base 94.
std::string vcd_id(std::size_t i) {
  // The lowest digit comes first: 0 gives "!", 93 gives "~" and 94 gives "!" followed by a double
  // quote.
  std::string s;
  do {
    s += static_cast<char>('!' + i % 94);
    i /= 94;
  } while (i != 0);
  return s;
}
}  // namespace

void Waveforms::ensure_init() {
  if (init_) return;
  // -1 marks a pin that is not recorded, since 0 is a valid index.
  for (int &i : by_pin_)
    i = -1;
  init_ = true;
}

int Waveforms::add(Pin pin, std::string name, bool initial_level) {
  ensure_init();
  if (by_pin_[pin.id()] >= 0) return by_pin_[pin.id()];
  int index = static_cast<int>(signals_.size());
  signals_.push_back({pin, name.empty() ? pin_name(pin) : std::move(name), initial_level});
  last_.push_back(initial_level);
  by_pin_[pin.id()] = index;
  return index;
}

int Waveforms::find(Pin pin) const {
  return init_ ? by_pin_[pin.id()] : -1;
}

void Waveforms::change(Pin pin, std::uint64_t ns, bool level) {
  int i = find(pin);
  // Unrecorded pins and repeated levels are dropped, so each stored entry is a real edge.
  if (i < 0 || last_[i] == level) return;
  last_[i] = level;
  if (stream_) {
    // Changes at the same time share one time line.
    if (ns != stream_t_) {
      *stream_ << '#' << ns << '\n';
      stream_t_ = ns;
    }
    *stream_ << (level ? '1' : '0') << vcd_id(static_cast<std::size_t>(i)) << '\n';
    return;
  }
  changes_.push_back({ns, static_cast<std::uint16_t>(i), level});
}

void Waveforms::write_header(std::ostream &out) const {
  out << "$timescale 1ns $end\n$scope module mcu $end\n";
  for (std::size_t i = 0; i < signals_.size(); ++i)
    out << "$var wire 1 " << vcd_id(i) << ' ' << signals_[i].name << " $end\n";
  out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < signals_.size(); ++i)
    out << (signals_[i].initial ? '1' : '0') << vcd_id(i) << '\n';
  out << "$end\n";
}

void Waveforms::write_vcd(std::ostream &out, std::uint64_t end_ns) const {
  write_header(out);
  std::uint64_t t = 0;
  for (const auto &c : changes_) {
    if (c.ns != t) {
      out << '#' << c.ns << '\n';
      t = c.ns;
    }
    out << (c.level ? '1' : '0') << vcd_id(c.signal) << '\n';
  }
  if (end_ns > t) out << '#' << end_ns << '\n';
}

void Waveforms::write_vcd(const std::string &path, std::uint64_t end_ns) const {
  std::ofstream f(path);
  if (!f) throw std::runtime_error("cannot write " + path);
  write_vcd(f, end_ns);
  f.close();  // a full disk shows only when the last buffer goes out
  if (f.fail()) throw std::runtime_error("write failed: " + path);
}

void Waveforms::stream_to(const std::string &path) {
  auto f = std::make_unique<std::ofstream>(path);
  if (!*f) throw std::runtime_error("cannot write " + path);
  write_header(*f);
  // The header has already written time 0, so changes at 0 need no time line.
  stream_t_ = 0;
  for (const auto &c : changes_) {
    if (c.ns != stream_t_) {
      *f << '#' << c.ns << '\n';
      stream_t_ = c.ns;
    }
    *f << (c.level ? '1' : '0') << vcd_id(c.signal) << '\n';
  }
  changes_.clear();
  changes_.shrink_to_fit();
  // The stream is installed last; if the file can't be opened, the recording in memory is
  // untouched.
  stream_ = std::move(f);
}

void Waveforms::finish_stream(std::uint64_t end_ns) {
  if (!stream_) return;
  if (end_ns > stream_t_) *stream_ << '#' << end_ns << '\n';
  stream_->close();
  // The result is taken before the stream is released, so streaming has ended even when this
  // throws.
  const bool ok = static_cast<bool>(*stream_);
  stream_.reset();
  if (!ok) throw std::runtime_error("waveform write failed");
}

}  // namespace sim
