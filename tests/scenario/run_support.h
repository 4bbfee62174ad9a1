// Running the built orvane-sim from a test: its exit status, what it printed, and a scratch
// directory for its files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace simtest {

struct Run {
  int status = -1;
  std::string out;  // stdout and stderr together
};

inline Run run_command(const std::string &command) {
  Run r;
  FILE *p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
    r.out.append(buf.data(), n);
  const int w = ::pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

inline Run orvane_sim(const std::string &args) {
  return run_command(std::string(ORVANE_SIM) + " --quiet " + args);
}

inline std::filesystem::path scratch_dir(const std::string &name) {
  auto d = std::filesystem::temp_directory_path() /
           ("orvane_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

inline std::string read_text(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value printed after "label" up to the end of its line.
inline std::string printed(const std::string &out, const std::string &label) {
  const auto at = out.find(label);
  if (at == std::string::npos) return {};
  const auto from = at + label.size();
  return out.substr(from, out.find('\n', from) - from);
}

}  // namespace simtest
