// KEY=VALUE settings from the command line, put into a scenario's tables before they are read.
// Each is parsed as the TOML line "KEY = VALUE" under its own name, so the values it adds carry
// that name and a refusal points at the setting rather than at a line of the file.
#include <fmt/core.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "sim/record/scenario.h"
#include "sim/record/scenario_settings.h"

namespace sim::record {

namespace {

struct PathPart {
  std::string key;
  std::optional<std::size_t> index;  // pilot[2]
};

[[noreturn]] void refuse(const std::string &setting, const std::string &reason) {
  throw ScenarioError(fmt::format("--set {}: {}", setting, reason));
}

std::vector<PathPart> split_key(const std::string &setting, const std::string &key) {
  std::vector<PathPart> parts;
  std::size_t at = 0;
  while (at <= key.size()) {
    const std::size_t dot = std::min(key.find('.', at), key.size());
    std::string part = key.substr(at, dot - at);
    PathPart p;
    if (const auto open = part.find('['); open != std::string::npos) {
      const auto close = part.find(']', open);
      const std::string digits = part.substr(open + 1, close - open - 1);
      if (close != part.size() - 1 || digits.empty() || digits.size() > 6 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(c); }))
        refuse(setting, fmt::format("'{}' is not a key or a key[index]", part));
      p.index = std::stoul(digits);
      part.resize(open);
    }
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        }))
      refuse(setting, fmt::format("'{}' is not a key (letters, digits, '_' and '-')",
                                  key.substr(at, dot - at)));
    p.key = part;
    parts.push_back(p);
    at = dot + 1;
  }
  return parts;
}

std::string quoted(const std::string &v) {
  std::string q = "\"";
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      q += fmt::format("\\u{:04x}", c);
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

// Puts every key of `from` into `into`, going down into tables both have.
void merge(toml::table &into, toml::table &from) {
  for (auto &&[k, v] : from) {
    toml::node *have = into.get(k.str());
    if (have && have->is_table() && v.is_table())
      merge(*have->as_table(), *v.as_table());
    else
      into.insert_or_assign(k.str(), std::move(v));
  }
}

// The one value the line "KEY = VALUE" holds, or none when VALUE held more (a newline and keys
// of its own): a setting sets what it names and nothing else.
bool holds_only(const toml::table &t, const std::vector<PathPart> &tail) {
  const toml::table *at = &t;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (at->size() != 1 || !at->contains(tail[i].key)) return false;
    if (i + 1 < tail.size()) {
      at = at->get(tail[i].key)->as_table();
      if (!at) return false;
    }
  }
  return true;
}

// Down through the tables the file has, to where the rest of the key starts: the table there and
// how many parts of the key led to it.
std::pair<toml::table *, std::size_t> descend(toml::table &root, const std::vector<PathPart> &parts,
                                              const std::string &setting) {
  toml::table *at = &root;
  std::size_t i = 0;
  std::string where;
  for (; i + 1 < parts.size(); ++i) {
    const PathPart &p = parts[i];
    where += (where.empty() ? "" : ".") + p.key;
    toml::node *n = at->get(p.key);
    if (!n) {
      if (p.index) refuse(setting, fmt::format("the scenario has no [[{}]] tables", where));
      break;
    }
    if (toml::array *a = n->as_array(); a && a->is_array_of_tables()) {
      if (!p.index)
        refuse(setting, fmt::format("'{}' is a list of tables: name one as {}[N]", where, p.key));
      if (*p.index >= a->size())
        refuse(setting, fmt::format("{}[{}]: the scenario has {} [[{}]] table(s), from {}[0]",
                                    p.key, *p.index, a->size(), where, p.key));
      at = a->get(*p.index)->as_table();
      where += fmt::format("[{}]", *p.index);
      continue;
    }
    if (p.index) refuse(setting, fmt::format("'{}' is not a list of tables", where));
    at = n->as_table();
    if (!at) refuse(setting, fmt::format("'{}' is a value, not a table", where));
  }
  return {at, i};
}

}  // namespace

void apply_setting(toml::table &root, const std::string &setting) {
  const auto eq = setting.find('=');
  if (eq == std::string::npos || eq == 0) refuse(setting, "expected KEY=VALUE");
  const std::string key = setting.substr(0, eq), value = setting.substr(eq + 1);
  const std::vector<PathPart> parts = split_key(setting, key);

  const auto [at, i] = descend(root, parts, setting);
  const std::vector<PathPart> tail(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end());
  for (const PathPart &p : tail)
    if (p.index) refuse(setting, fmt::format("the scenario has no [[{}]] tables", p.key));
  std::string dotted;
  for (const PathPart &p : tail)
    dotted += (dotted.empty() ? "" : ".") + p.key;

  const std::string origin = "--set " + setting;
  // The parser works recursively: a key or value nested past what any scenario needs is refused
  // before it is parsed, as it is in a file.
  const std::string text = dotted + " = " + value;
  if (i + toml_nesting(text).depth > kMaxNesting)
    refuse(setting,
           fmt::format("nested more than {} levels deep; no scenario needs that", kMaxNesting));
  toml::table line;
  try {
    line = toml::parse(text, origin);
  } catch (const toml::parse_error &) {
    // Not a TOML value: taken as the text it is, as a shell user would write a file name.
    try {
      line = toml::parse(dotted + " = " + quoted(value), origin);
    } catch (const toml::parse_error &e) {
      refuse(setting, std::string(e.description()));
    }
  }
  if (!holds_only(line, tail)) refuse(setting, "the value must be one TOML value");
  merge(*at, line);
}

}  // namespace sim::record
