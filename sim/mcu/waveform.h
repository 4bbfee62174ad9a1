// Pin waveform recording: the level changes of chosen pins with their virtual times, written as a
// VCD file (GTKWave opens it). Recording only observes; it never changes what the firmware sees.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/mcu/pins.h"

namespace sim {

class Waveforms {
 public:
  struct Change {
    std::uint64_t ns;
    std::uint16_t signal;
    bool level;
  };
  struct Signal {
    Pin pin;
    std::string name;
    bool initial = false;
  };

  // Returns the signal index; recording the same pin twice returns the first index.
  int add(Pin pin, std::string name, bool initial_level);
  int find(Pin pin) const;
  bool recording(Pin pin) const { return find(pin) >= 0; }
  void change(Pin pin, std::uint64_t ns, bool level);

  const std::vector<Signal> &signals() const { return signals_; }
  const std::vector<Change> &changes() const { return changes_; }
  void write_vcd(std::ostream &out, std::uint64_t end_ns) const;
  void write_vcd(const std::string &path, std::uint64_t end_ns) const;  // throws on I/O failure

  // Streaming, for long runs: from now on every change goes straight to the file (nothing is kept
  // in memory), after a header for the signals recorded so far and the changes already held.
  // finish_stream writes the end time and closes; both throw on I/O failure.
  void stream_to(const std::string &path);
  void finish_stream(std::uint64_t end_ns);
  bool streaming() const { return stream_ != nullptr; }

 private:
  std::vector<Signal> signals_;
  std::vector<Change> changes_;
  std::vector<bool> last_;
  int by_pin_[kPortCount * 16];
  bool init_ = false;
  std::unique_ptr<std::ofstream> stream_;
  std::uint64_t stream_t_ = 0;
  void ensure_init();
  void write_header(std::ostream &out) const;
};

}  // namespace sim
