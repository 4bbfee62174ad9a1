// Fault switches of one shape for every chip on the board.
//
// Each model owns a DeviceFaults and hands it to the kit parts it uses (bus adaptors, data-ready
// line), which honour the switches that concern them without the model's help; a model asks
// has(...) for the rest. Tests and scenarios set them at any time, by value or by name
// ("absent", "wrong_identity", ...). A switch a chip has no use for is simply never asked.
//
// What each switch means, for every chip alike:
//  kAbsent           the chip is not on the board: it leaves its data line released (SPI), does
//                    not acknowledge its address (I2C), drives no data-ready line, sends nothing.
//  kSilent           the chip answers on its bus but produces nothing new: no samples, no
//                    data-ready pulses, no frames.
//  kWrongIdentity    identity registers read a value other than the data sheet's
//  (wrong_identity()). kNoAcknowledge    I2C: the address is acknowledged but no byte written after
//  it is. kDataReadyStuck   the data-ready line stays at its inactive level while samples go on.
//  kFrameLoss        a frame source (receiver) drops its frames on the wire.
//  kOfflineValues    a receiver sends frames with the values it holds when its link is down.
//  kNeverReady       the chip answers on its bus, but its start-up never completes: the ready
//                    flags it reports in a status register never come up.
//  kBusStuckLow      a device on the chip's I2C bus holds the data line low for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim::kit {

enum class Fault : std::uint8_t {
  kAbsent,
  kSilent,
  kWrongIdentity,
  kNoAcknowledge,
  kDataReadyStuck,
  kFrameLoss,
  kOfflineValues,
  kNeverReady,
  kBusStuckLow,
  kCount_  // not a fault
};

// "absent", "silent", "wrong_identity", "no_acknowledge", "data_ready_stuck", "frame_loss",
// "offline_values", "never_ready", "bus_stuck_low".
const char *fault_name(Fault f);
std::optional<Fault> fault_from_name(std::string_view name);
// Every fault's name, in that order, joined by ", ".
std::string fault_names();

class DeviceFaults {
 public:
  bool has(Fault f) const { return (bits_ & bit(f)) != 0; }
  void set(Fault f, bool on = true) { bits_ = on ? (bits_ | bit(f)) : (bits_ & ~bit(f)); }
  void clear(Fault f) { set(f, false); }
  void clear_all() { bits_ = 0; }
  bool any() const { return bits_ != 0; }
  // Sets a switch by its name; false (and nothing changes) for an unknown name.
  bool set(std::string_view name, bool on = true);
  // "absent,data_ready_stuck" (empty when none is set).
  std::string describe() const;

  // Shortcuts for the common questions.
  bool absent() const { return has(Fault::kAbsent); }
  bool silent() const { return has(Fault::kSilent); }
  // The identity byte the chip shows: `genuine`, or a value that differs from it in every bit
  // while kWrongIdentity is set, so no driver can mistake it for the right chip.
  // Models call it as their identity register is read, so it also counts the reads.
  std::uint8_t identity(std::uint8_t genuine) const {
    ++identity_reads_;
    return has(Fault::kWrongIdentity) ? static_cast<std::uint8_t>(~genuine) : genuine;
  }
  // How often the identity was read: once a driver has read it, an identity fault comes too late.
  std::uint32_t identity_reads() const { return identity_reads_; }

 private:
  static constexpr std::uint32_t bit(Fault f) { return 1u << static_cast<unsigned>(f); }
  std::uint32_t bits_ = 0;
  mutable std::uint32_t identity_reads_ = 0;
};

}  // namespace sim::kit
