// The files a run writes. A path that names nothing yet, or names a regular file, gets its text
// under a temporary name of its own beside it (unique to this run: two runs in one folder never
// share one), renamed into place once complete, so nothing half-written is left looking finished;
// a file that was there keeps its permissions, and a symbolic link stays a link, the file it points
// to being the one replaced. A path that names anything else (a device such as /dev/null, a pipe,
// a link to one of them or a link to nothing yet) is written through as it stands and never
// replaced: replacing it would put a plain file where the device or the pipe was.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace sim::record {

class OutputFile {
 public:
  explicit OutputFile(std::string path);  // throws std::runtime_error when it cannot be created
  ~OutputFile();                          // not committed: the temporary is removed
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  const std::string &path() const { return path_; }
  // Where the text goes until commit(): the temporary, or the path itself when written through.
  // Writers that open files by name open this one, truncating it.
  const std::string &write_path() const { return write_; }
  bool written_through() const { return through_; }
  std::ofstream &out();  // a stream on write_path(), opened at the first call
  // Finishes the file: closes the stream and puts the temporary in place. Throws
  // std::runtime_error when writing or renaming failed; the file is then not there.
  void commit();

 private:
  std::string path_, target_, write_;
  bool through_ = false;
  unsigned keep_mode_ = 0;  // permissions the finished file gets
  std::ofstream out_;
  bool opened_ = false, done_ = false;
};

// Why the path cannot be written (no directory, a directory or a socket in its place, a read-only
// file, no permission), or nullopt when it can. Leaves nothing behind.
std::optional<std::string> unwritable(const std::string &path);

// One output of a run: what it is ("flight log") and where it goes (empty: not written).
struct NamedOutput {
  std::string what, path;
};

// Every reason the outputs cannot be written together: each path as unwritable() finds it, and
// any two that reach the same file (by name, through a link, "./", "..", or a second hard link),
// which would leave one in place of the other or a mix of both. Empty when all can.
std::vector<std::string> check_output_set(const std::vector<NamedOutput> &outputs);

}  // namespace sim::record
