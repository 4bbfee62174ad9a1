// Reading one table of a scenario: the keys it may hold and checked reads of each, every refusal
// naming where the value came from ("flight.toml:12: pilot: ..." or, for a value given on the
// command line, "--set pilot[1].throttle=1.5: pilot: ..."). Shared by the readers of the scenario's
// tables, each of which lives beside what it reads.
#pragma once

#include <toml++/toml.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim::record {

class Section {
 public:
  // Refuses a key not in `allowed`, naming the keys that are.
  Section(const toml::table &t, std::string name, const std::string &source,
          std::set<std::string> allowed);

  [[noreturn]] void fail(std::size_t line, const std::string &reason) const;
  // Refused at the value of `key` (or at the table when it is not there).
  [[noreturn]] void fail_key(const char *key, const std::string &reason) const;
  [[noreturn]] void fail_at(const toml::node &n, const std::string &reason) const;
  std::size_t line() const { return t_.source().begin.line; }
  bool has(const char *key) const { return t_.contains(key); }
  const toml::table &table() const { return t_; }
  const std::string &name() const { return name_; }
  const std::string &source() const { return source_; }

  std::optional<double> number(const char *key, double lo, double hi) const;
  std::optional<std::int64_t> integer(const char *key, std::int64_t lo, std::int64_t hi) const;
  std::optional<std::string> text(const char *key) const;
  std::optional<bool> flag(const char *key) const;
  std::optional<std::array<double, 3>> vec3(const char *key, double lo, double hi) const;
  // A time in seconds, as virtual nanoseconds.
  std::optional<std::uint64_t> seconds(const char *key) const;
  // Seconds as a plain number, checked like seconds().
  std::optional<double> seconds_value(const char *key) const;

 private:
  std::string where(const toml::node *n) const;
  double as_number(const toml::node &n, const char *key, const char *what) const;

  const toml::table &t_;
  std::string name_;
  const std::string &source_;
};

// "a, b, c"
std::string joined(const std::vector<std::string> &names);

struct Scenario;
struct ScenarioRules;

// Each entry of an array of tables ([[key]]), or none.
std::vector<const toml::table *> table_array(const toml::table &root, const char *key,
                                             const std::string &source);

// The readers of the tables that live beside what they read.
void read_firmware(const toml::table &root, const std::string &source, Scenario &sc,
                   const ScenarioRules &rules);
void read_expect(const toml::table &root, const std::string &source, Scenario &sc,
                 const ScenarioRules &rules);

}  // namespace sim::record
