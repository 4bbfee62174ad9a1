/*
 * Converts between pin names and Pin values. Parsing accepts lower case and a leading zero that
 * pin_name never writes, so "pa04" comes back as "PA4".
 */
#include "sim/mcu/pins.h"

#include <stdexcept>

namespace sim {

Pin pin_from_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 4 || (name[0] != 'P' && name[0] != 'p'))
    throw std::invalid_argument("not a pin name: " + std::string(name));
  char port = name[1];
  if (port >= 'a' && port <= 'z') port = static_cast<char>(port - 'a' + 'A');
  if (port < 'A' || port > 'I') throw std::invalid_argument("no such port: " + std::string(name));
  int index = 0;
  for (char c : name.substr(2)) {
    if (c < '0' || c > '9') throw std::invalid_argument("not a pin name: " + std::string(name));
    index = index * 10 + (c - '0');
  }
  // At most two digits get this far, so index is 99 at worst and cannot overflow before this
  // check.
  if (index > 15) throw std::invalid_argument("no such pin: " + std::string(name));
  return {static_cast<std::uint8_t>(port - 'A'), static_cast<std::uint8_t>(index)};
}

std::string pin_name(Pin p) {
  std::string s = "P";
  s += static_cast<char>('A' + p.port);
  s += std::to_string(p.index);
  return s;
}

}  // namespace sim
