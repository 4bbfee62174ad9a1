/*
 * Gives the scenario readers typed, checked access to one TOML table. Construction refuses unknown
 * keys; the getters then return nullopt for an absent key and throw ScenarioError for a wrong type
 * or range, so a caller handles only "absent" and "good". The fail functions build each refusal
 * from a place, the table's name and a reason, and none of them returns, which is why the code
 * after a failed check may rely on it.
 */
#include "sim/record/scenario_section.h"

#include <fmt/core.h>

#include <cmath>

#include "sim/record/scenario.h"

namespace sim::record {

std::string joined(const std::vector<std::string> &names) {
  std::string s;
  for (const std::string &n : names)
    s += (s.empty() ? "" : ", ") + n;
  return s;
}

Section::Section(const toml::table &t, std::string name, const std::string &source,
                 std::set<std::string> allowed)
    : t_(t), name_(std::move(name)), source_(source) {
  for (const auto &[k, v] : t_) {
    if (!allowed.count(std::string(k.str())))
      fail_at(v, fmt::format("unknown key '{}' (allowed here: {})", k.str(),
                             joined(std::vector<std::string>(allowed.begin(), allowed.end()))));
  }
}

// Without a node the place is the table's own line.
std::string Section::where(const toml::node *n) const {
  // A value put in by --set carries its own origin; everything else is at a line of the file.
  if (n && n->source().path && *n->source().path != source_) return *n->source().path;
  const std::size_t line = n ? n->source().begin.line : t_.source().begin.line;
  return fmt::format("{}:{}", source_, line);
}

void Section::fail(std::size_t line, const std::string &reason) const {
  throw ScenarioError(
      fmt::format("{}:{}: {}{}{}", source_, line, name_, name_.empty() ? "" : ": ", reason));
}

void Section::fail_at(const toml::node &n, const std::string &reason) const {
  throw ScenarioError(
      fmt::format("{}: {}{}{}", where(&n), name_, name_.empty() ? "" : ": ", reason));
}

// An absent key has no place of its own, so the refusal falls back to the table's line.
void Section::fail_key(const char *key, const std::string &reason) const {
  if (const toml::node *n = t_.get(key)) fail_at(*n, reason);
  fail(line(), reason);
}

// Whole numbers are accepted too, so `throttle = 1` reads as 1.0.
double Section::as_number(const toml::node &n, const char *key, const char *what) const {
  if (const auto *f = n.as_floating_point()) return f->get();
  if (const auto *i = n.as_integer()) return static_cast<double>(i->get());
  fail_at(n, fmt::format("'{}' must be {}", key, what));
}

std::optional<double> Section::number(const char *key, double lo, double hi) const {
  const toml::node *n = t_.get(key);
  if (!n) return std::nullopt;
  const double v = as_number(*n, key, "a number");
  // TOML can spell nan and inf. Both range comparisons are false for nan, so only the isfinite
  // test catches it. The bounds themselves are allowed.
  if (!std::isfinite(v) || v < lo || v > hi)
    fail_at(*n, fmt::format("'{}' = {} is out of range {} .. {}", key, v, lo, hi));
  return v;
}

// Stricter than number(): a float is refused even when it is whole, such as 3.0.
std::optional<std::int64_t> Section::integer(const char *key, std::int64_t lo,
                                             std::int64_t hi) const {
  const toml::node *n = t_.get(key);
  if (!n) return std::nullopt;
  const auto *i = n->as_integer();
  if (!i) fail_at(*n, fmt::format("'{}' must be a whole number", key));
  if (i->get() < lo || i->get() > hi)
    fail_at(*n, fmt::format("'{}' = {} is out of range {} .. {}", key, i->get(), lo, hi));
  return i->get();
}

std::optional<std::string> Section::text(const char *key) const {
  const toml::node *n = t_.get(key);
  if (!n) return std::nullopt;
  const auto *s = n->as_string();
  if (!s) fail_at(*n, fmt::format("'{}' must be a string", key));
  return s->get();
}

std::optional<bool> Section::flag(const char *key) const {
  const toml::node *n = t_.get(key);
  if (!n) return std::nullopt;
  const auto *b = n->as_boolean();
  if (!b) fail_at(*n, fmt::format("'{}' must be true or false", key));
  return b->get();
}

std::optional<std::array<double, 3>> Section::vec3(const char *key, double lo, double hi) const {
  const toml::node *n = t_.get(key);
  if (!n) return std::nullopt;
  const auto *a = n->as_array();
  // The null test must come first, as a value that is no array has no size to ask for.
  if (!a || a->size() != 3) fail_at(*n, fmt::format("'{}' must be an array of three numbers", key));
  std::array<double, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const toml::node &e = *a->get(i);
    if (const auto *f = e.as_floating_point())
      out[i] = f->get();
    else if (const auto *k = e.as_integer())
      out[i] = static_cast<double>(k->get());
    else
      fail_at(*n, fmt::format("'{}' must be an array of three numbers", key));
    // Refusals point at the array as a whole, so the message carries the element's index, counted
    // from 0.
    if (!std::isfinite(out[i]) || out[i] < lo || out[i] > hi)
      fail_at(*n, fmt::format("'{}'[{}] = {} is out of range {} .. {}", key, i, out[i], lo, hi));
  }
  return out;
}

std::optional<double> Section::seconds_value(const char *key) const {
  const toml::node *n = t_.get(key);
  if (!n) return std::nullopt;
  const double v = as_number(*n, key, "a number of seconds");
  try {
    // Called only for its range check; the result is dropped. Its error knows no place in the
    // file, so it is caught and thrown again through fail_at, which adds one.
    seconds_to_ns(v, fmt::format("'{}'", key));
  } catch (const ScenarioError &e) {
    fail_at(*n, e.what());
  }
  return v;
}

std::optional<std::uint64_t> Section::seconds(const char *key) const {
  const std::optional<double> v = seconds_value(key);
  if (!v) return std::nullopt;
  // seconds_value has already put this same number through the conversion, so a refusal has been
  // raised there, with its place, before this line.
  return seconds_to_ns(*v, key);
}

}  // namespace sim::record
