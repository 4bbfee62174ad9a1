#include "sim/mcu/waveform.h"

#include <fstream>
#include <stdexcept>

namespace sim {

void Waveforms::ensure_init() {
  if (init_) return;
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
  if (i < 0 || last_[i] == level) return;
  last_[i] = level;
  changes_.push_back({ns, static_cast<std::uint16_t>(i), level});
}

namespace {
// VCD identifiers: printable characters from '!' on, base 94.
std::string vcd_id(std::size_t i) {
  std::string s;
  do {
    s += static_cast<char>('!' + i % 94);
    i /= 94;
  } while (i != 0);
  return s;
}
}  // namespace

void Waveforms::write_vcd(std::ostream &out, std::uint64_t end_ns) const {
  out << "$timescale 1ns $end\n$scope module mcu $end\n";
  for (std::size_t i = 0; i < signals_.size(); ++i)
    out << "$var wire 1 " << vcd_id(i) << ' ' << signals_[i].name << " $end\n";
  out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < signals_.size(); ++i)
    out << (signals_[i].initial ? '1' : '0') << vcd_id(i) << '\n';
  out << "$end\n";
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
  if (!f) throw std::runtime_error("write failed: " + path);
}

}  // namespace sim
