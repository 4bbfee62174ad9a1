// The [firmware] table: parameters by their dotted names, written either way TOML allows
// ("pid.rol_agl.k = 1" in [firmware], or k = 1 in [firmware.pid.rol_agl]).
#include <fmt/core.h>

#include <algorithm>
#include <set>

#include "sim/record/parameter_table.h"
#include "sim/record/scenario.h"
#include "sim/record/scenario_section.h"

namespace sim::record {

namespace {

// The keys that may follow `prefix` ("pid." -> pit_agl, rol_agl, ...).
std::set<std::string> keys_under(const std::string &prefix) {
  std::set<std::string> keys;
  for (const ParameterInfo &p : firmware_parameter_table()) {
    if (p.name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = p.name.substr(prefix.size());
    // For prefix "pid.", the parameter "pid.rol_agl.k" leaves "rol_agl.k" and yields "rol_agl". A
    // rest without a dot is taken whole, since find gives npos, and the set merges the many
    // parameters that share a group.
    keys.insert(rest.substr(0, rest.find('.')));
  }
  return keys;
}

// Walks the tables recursively, with `prefix` either empty or ending in a dot. Building the
// Section refuses unknown keys first, so the recursion goes no deeper than the parameter names do.
void read_level(const toml::table &t, const std::string &prefix, const std::string &source,
                Scenario &sc) {
  const Section s(t,
                  prefix.empty() ? "firmware" : "firmware." + prefix.substr(0, prefix.size() - 1),
                  source, keys_under(prefix));
  for (const auto &[k, v] : t) {
    const std::string name = prefix + std::string(k.str());
    if (const toml::table *sub = v.as_table()) {
      if (find_firmware_parameter(name))
        s.fail_at(v, fmt::format("'{}' is a value, not a table", k.str()));
      read_level(*sub, name + ".", source, sc);
      continue;
    }
    // The key passed keys_under, so a miss here means it is only the leading part of longer names,
    // as "pid" is of "pid.rol_agl.k".
    const ParameterInfo *p = find_firmware_parameter(name);
    if (!p) s.fail_at(v, fmt::format("'{}' is a table of parameters, not a value", k.str()));
    double value = 0;
    if (const auto *f = v.as_floating_point())
      value = f->get();
    else if (const auto *i = v.as_integer())
      value = static_cast<double>(i->get());
    else
      s.fail_at(v, fmt::format("'{}' must be a number", k.str()));
    if (auto why = firmware_value_refusal(*p, value))
      s.fail_at(v, fmt::format("'{}' = {}", k.str(), *why));
    sc.firmware.push_back({name, value});
  }
}

}  // namespace

void read_firmware(const toml::table &root, const std::string &source, Scenario &sc,
                   const ScenarioRules &) {
  const toml::node *n = root.get("firmware");
  if (!n) return;
  const toml::table *t = n->as_table();
  if (!t)
    throw ScenarioError(fmt::format("{}:{}: 'firmware' must be a table ([firmware])", source,
                                    n->source().begin.line));
  read_level(*t, "", source, sc);
  // The walk goes table by table, which need not match the order of the full dotted names;
  // Scenario promises name order.
  std::sort(sc.firmware.begin(), sc.firmware.end(),
            [](const FirmwareSetting &a, const FirmwareSetting &b) { return a.name < b.name; });
}

}  // namespace sim::record
