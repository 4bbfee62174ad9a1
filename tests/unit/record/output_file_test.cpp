// A run's output files: a file appears under its name only once complete, under a temporary of
// its own that no other run shares, keeps the permissions it had, and a link stays a link;
// paths that cannot be written are named with the reason, and two outputs that reach one file are
// refused however they name it.
#include "sim/record/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using sim::record::OutputFile;

// Each case gets an empty directory of its own, so the number of entries in it shows whether a
// temporary was left behind.
class OutputFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. The directory is cleared
    // first because an earlier process with the same id may have left files.
    dir_ = fs::temp_directory_path() / ("orvane_output_file_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const char *name) const { return (dir_ / name).string(); }
  // A file that cannot be opened reads as an empty string, not as an error.
  std::string text(const std::string &p) const {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Counts names directly in the directory, links and pipes included, without going into
  // subdirectories.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  fs::path dir_;
};

TEST_F(OutputFiles, AFileAppearsOnlyOnceCommittedAndNothingIsLeftWhenItIsNot) {
  const std::string p = at("log.csv");
  {
    // The inner scope matters: the object is destroyed without a commit, and that must remove the
    // temporary.
    OutputFile f(p);
    f.out() << "half";
    EXPECT_FALSE(fs::exists(p));
    EXPECT_TRUE(fs::exists(f.write_path()));
    EXPECT_EQ(fs::path(f.write_path()).extension(), ".part");
  }
  EXPECT_EQ(entries(), 0u);
  {
    OutputFile f(p);
    f.out() << "whole\n";
    f.commit();
  }
  EXPECT_EQ(text(p), "whole\n");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputFiles, TwoWritersOfOnePathHaveTemporariesOfTheirOwn) {
  // A file already sits under the most obvious temporary name. It must be neither used nor
  // overwritten, as it could belong to a run still in progress.
  std::ofstream(at("log.csv.part")) << "another run's";
  OutputFile a(at("log.csv")), b(at("log.csv"));
  EXPECT_NE(a.write_path(), b.write_path());
  EXPECT_NE(a.write_path(), at("log.csv.part"));
  a.out() << "a\n";
  b.out() << "b\n";
  // Both writers stay open until here. Each commit replaces the whole file, so the later one wins
  // and the contents are not mixed.
  a.commit();
  b.commit();
  EXPECT_EQ(text(at("log.csv")), "b\n");
  EXPECT_EQ(text(at("log.csv.part")), "another run's");
}

TEST_F(OutputFiles, AReplacedFileKeepsItsPermissionsAndALinkStaysALink) {
  std::ofstream(at("private.csv")) << "old";
  // Owner-only access differs from what a new file usually gets, so permissions taken from the
  // temporary would be noticed below.
  fs::permissions(at("private.csv"), fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(at("real.csv")) << "old";
  // The target is relative and so is resolved from the link's own directory, not from the working
  // directory.
  fs::create_symlink("real.csv", at("link.csv"));
  for (const char *name : {"private.csv", "link.csv"}) {
    OutputFile f(at(name));
    EXPECT_FALSE(f.written_through()) << name;
    f.out() << "new";
    f.commit();
  }
  EXPECT_EQ(text(at("private.csv")), "new");
  EXPECT_EQ(fs::status(at("private.csv")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_symlink(at("link.csv")));
  EXPECT_EQ(text(at("real.csv")), "new");
  // The private file, the real file and the link: no temporary remains, and the link was not
  // turned into a second file.
  EXPECT_EQ(entries(), 3u);
}

TEST_F(OutputFiles, WhatIsNeitherNothingNorAFileIsWrittenThrough) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  // Nothing exists yet under the target name, so writing through the link has to create it.
  fs::create_symlink("made.csv", at("dangling"));
  for (const char *name : {"pipe", "dangling"}) {
    // The pipe has no reader, and a plain blocking open for writing would wait for one, so
    // constructing the output must not depend on a reader being there.
    OutputFile f(at(name));
    EXPECT_TRUE(f.written_through()) << name;
    EXPECT_EQ(f.write_path(), at(name));
  }
  OutputFile f(at("dangling"));
  f.out() << "through";
  f.commit();
  EXPECT_TRUE(fs::is_symlink(at("dangling")));
  EXPECT_EQ(text(at("made.csv")), "through");
  EXPECT_TRUE(fs::is_fifo(at("pipe")));
}

TEST_F(OutputFiles, PathsThatCannotBeWrittenAreNamedWithTheReason) {
  std::ofstream(at("kept.csv")) << "keep";
  // No write bit is left for anyone, though the directory itself would still allow the file to be
  // replaced by a rename. The refusal must come from the file's own mode.
  fs::permissions(at("kept.csv"), fs::perms::owner_read | fs::perms::group_read);
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  struct Case {
    std::string path, reason;  // reason empty: writable
  };
  const Case cases[] = {
      {at("fine.csv"), ""},
      {at("pipe"), ""},
      {"/nonexistent/dir/flight.csv", "no directory /nonexistent/dir"},
      {dir_.string(), "is a directory"},
      {at("kept.csv"), "kept.csv is read-only"},
      {"", "empty file name"},
  };
  for (const Case &c : cases) {
    const auto why = sim::record::unwritable(c.path);
    if (c.reason.empty()) {
      EXPECT_EQ(why, std::nullopt) << c.path << ": " << why.value_or("");
    } else {
      ASSERT_TRUE(why) << c.path;
      // Only part of the message is looked for, so the wording around the reason may change.
      EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
    }
  }
  // The constructor itself throws, so a caller learns of the problem before writing anything, and
  // the old contents stay.
  EXPECT_THROW(OutputFile{at("kept.csv")}, std::runtime_error);
  EXPECT_EQ(text(at("kept.csv")), "keep");
  // Only kept.csv and the pipe: fine.csv was found writable without being created.
  EXPECT_EQ(entries(), 2u);  // the probes left nothing
}

TEST_F(OutputFiles, TwoOutputsThatReachOneFileAreRefusedHoweverTheyNameIt) {
  fs::create_directories(dir_ / "sub");
  std::ofstream(at("there.csv")) << "x";
  // A hard link is a second name with nothing in its path to show it, so comparing resolved paths
  // would miss this pair; the files' identity has to be compared.
  fs::create_hard_link(at("there.csv"), at("hard.csv"));
  fs::create_symlink("there.csv", at("soft.csv"));
  // Here the target does not exist, so there is no file identity to compare and the link has to be
  // resolved by path.
  fs::create_symlink("new.csv", at("to_new"));
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {at("new.csv"), at("new.csv"), true},
      {at("new.csv"), (dir_ / "sub" / ".." / "new.csv").string(), true},
      {at("new.csv"), at("to_new"), true},
      {at("there.csv"), at("hard.csv"), true},
      {at("there.csv"), at("soft.csv"), true},
      {at("new.csv"), at("other.csv"), false},
      {at("there.csv"), at("new.csv"), false},
  };
  for (const Case &c : cases) {
    const auto bad =
        sim::record::check_output_set({{"flight log", c.a}, {"", ""}, {"report", c.b}});
    if (c.same) {
      ASSERT_EQ(bad.size(), 1u) << c.a << " / " << c.b;
      EXPECT_EQ(bad[0],
                "the flight log (" + c.a + ") and the report (" + c.b + ") are the same file");
    } else {
      // The message is built only when the check fails, so bad[0] is not read from an empty list.
      EXPECT_TRUE(bad.empty()) << c.a << " / " << c.b << ": " << bad[0];
    }
  }
}

}  // namespace
