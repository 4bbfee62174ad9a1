#include "sim/record/output_file.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace sim::record {

namespace {

namespace fs = std::filesystem;

// How one output path is to be written, worked out from what is there now.
struct Plan {
  std::optional<std::string> refusal;
  bool through = false;
  std::string target;  // the file a temporary replaces
  unsigned mode = 0;   // its permissions once finished
};

// The permissions a new file gets: what the process's file-creation mask leaves of rw-rw-rw-.
unsigned new_file_mode() {
  static const unsigned mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
  }();
  return mode;
}

std::string parent_of(const fs::path &p) {
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// The path a chain of symbolic links ends at, followed by name only (the end need not exist).
fs::path link_end(const fs::path &path) {
  fs::path p = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p;
}

Plan plan_for(const std::string &path) {
  Plan plan;
  auto refuse = [&plan](std::string why) {
    plan.refusal = std::move(why);
    return plan;
  };
  if (path.empty()) return refuse("empty file name");
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    if (errno != ENOENT) return refuse(fmt::format("{}: {}", path, std::strerror(errno)));
    const std::string dir = parent_of(path);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return refuse(fmt::format("{}: no directory {}", path, dir));
    plan.target = path;
    plan.mode = new_file_mode();
    return plan;
  }
  struct stat st = link;
  if (S_ISLNK(link.st_mode) && ::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return refuse(fmt::format("{}: {}", path, std::strerror(errno)));
    // A link to nothing yet: opening it makes the file it points to, and the link stays.
    const std::string dir = parent_of(link_end(path));
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return refuse(fmt::format("{}: no directory {}", path, dir));
    if (::access(dir.c_str(), W_OK) != 0)
      return refuse(fmt::format("{}: {}", path, std::strerror(errno)));
    plan.through = true;
    return plan;
  }
  if (S_ISDIR(st.st_mode)) return refuse(fmt::format("{} is a directory", path));
  if (S_ISSOCK(st.st_mode)) return refuse(fmt::format("{} is a socket", path));
  if (!S_ISREG(st.st_mode)) {
    if (::access(path.c_str(), W_OK) != 0)
      return refuse(fmt::format("{}: {}", path, std::strerror(errno)));
    plan.through = true;
    return plan;
  }
  // A file made read-only says "keep me"; root could replace it, so its bits are asked too.
  if ((st.st_mode & 0222u) == 0 || ::access(path.c_str(), W_OK) != 0)
    return refuse(fmt::format("{} is read-only", path));
  std::error_code ec;
  plan.target = S_ISLNK(link.st_mode) ? fs::canonical(path, ec).string() : path;
  if (ec) return refuse(fmt::format("{}: {}", path, ec.message()));
  plan.mode = st.st_mode & 07777u;
  return plan;
}

// Creates an empty temporary of a name no other run holds, beside `target`; its name, or the
// errno of the failure.
std::optional<std::string> make_temporary(const std::string &target, int &error) {
  std::string name = target + ".XXXXXX.part";
  const int fd = ::mkstemps(name.data(), 5);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  ::close(fd);
  return name;
}

// What identifies the file a path reaches: the file itself when there is one, else where it
// would be made.
std::string identity(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    return fmt::format("file {}:{}", static_cast<unsigned long long>(st.st_dev),
                       static_cast<unsigned long long>(st.st_ino));
  std::error_code ec;
  const fs::path end = link_end(path);
  const fs::path full = fs::weakly_canonical(fs::absolute(end, ec), ec);
  return "path " + (ec ? end.lexically_normal().string() : full.string());
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  const Plan plan = plan_for(path_);
  if (plan.refusal) throw std::runtime_error("cannot write " + *plan.refusal);
  through_ = plan.through;
  if (through_) {
    write_ = path_;
    return;
  }
  target_ = plan.target;
  keep_mode_ = plan.mode;
  int error = 0;
  const auto temp = make_temporary(target_, error);
  if (!temp)
    throw std::runtime_error(fmt::format("cannot write {}: {}", path_, std::strerror(error)));
  write_ = *temp;
}

OutputFile::~OutputFile() {
  if (done_ || through_) return;
  out_.close();
  std::remove(write_.c_str());
}

std::ofstream &OutputFile::out() {
  if (!opened_) {
    out_.open(write_, std::ios::binary | std::ios::trunc);
    opened_ = true;
    if (!out_)
      throw std::runtime_error(fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
  }
  return out_;
}

void OutputFile::commit() {
  if (opened_) {
    out_.close();
    if (out_.fail()) throw std::runtime_error(fmt::format("writing {} failed", path_));
  }
  if (!through_) {
    if (::chmod(write_.c_str(), static_cast<mode_t>(keep_mode_)) != 0 ||
        std::rename(write_.c_str(), target_.c_str()) != 0)
      throw std::runtime_error(
          fmt::format("cannot put {} in place: {}", path_, std::strerror(errno)));
  }
  done_ = true;
}

std::optional<std::string> unwritable(const std::string &path) {
  const Plan plan = plan_for(path);
  if (plan.refusal || plan.through) return plan.refusal;
  int error = 0;
  const auto temp = make_temporary(plan.target, error);
  if (!temp) return fmt::format("{}: {}", path, std::strerror(error));
  std::remove(temp->c_str());
  return std::nullopt;
}

std::vector<std::string> check_output_set(const std::vector<NamedOutput> &outputs) {
  std::vector<std::string> bad;
  std::vector<std::pair<const NamedOutput *, std::string>> seen;
  for (const NamedOutput &o : outputs) {
    if (o.path.empty()) continue;
    if (auto why = unwritable(o.path)) {
      bad.push_back(*why);
      continue;
    }
    const std::string id = identity(o.path);
    for (const auto &[other, other_id] : seen)
      if (other_id == id)
        bad.push_back(fmt::format("the {} ({}) and the {} ({}) are the same file", other->what,
                                  other->path, o.what, o.path));
    seen.emplace_back(&o, id);
  }
  return bad;
}

}  // namespace sim::record
