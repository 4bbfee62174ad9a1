// orvane-sim as a user runs it: a flight runs to its end and says where its files are, the same
// scenario and seed give the same run hash and the same log, and bad input is refused before
// anything runs, with a message and exit status 2, leaving no file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <thread>

#include "tests/scenario/run_support.h"

namespace {

namespace fs = std::filesystem;
using simtest::orvane_sim;
using simtest::printed;

// Looks at this one directory, not below it, and at a name's last extension: f.csv.part counts,
// f.csv does not. The directory must still exist, so call this before remove_all.
bool has_part_files(const fs::path &dir) {
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().extension() == ".part") return true;
  return false;
}

TEST(OrvaneSim, AShortFlightRunsToTheEndAndSaysWhereItsFilesAre) {
  const fs::path d = simtest::scratch_dir("cli_flight");
  const auto r = orvane_sim("--duration 4 --log " + (d / "f.csv").string() + " --report " +
                            (d / "f.html").string() + " --trace " + (d / "t.json").string() +
                            " --vcd " + (d / "w.vcd").string());
  // An ASSERT here, since the file checks below mean nothing after a failed run. It leaves the
  // test at once, so the scratch directory then stays behind.
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("run ended: ran to the end at 4.000 s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("flight log:  " + (d / "f.csv").string()), std::string::npos);
  EXPECT_NE(r.out.find("report:      " + (d / "f.html").string()), std::string::npos);
  EXPECT_NE(r.out.find("summary:"), std::string::npos);
  EXPECT_NE(r.out.find("real-time factor"), std::string::npos);
  const std::string csv = simtest::read_text(d / "f.csv");
  // rfind with position 0 can match only at the very start, so this is a prefix test: 0 when the
  // text starts that way, npos otherwise.
  EXPECT_EQ(csv.rfind("t_s,x_m,y_m,z_m", 0), 0u);
  EXPECT_NE(csv.find("\n4.000,"), std::string::npos);  // the last row is at the end time
  // The firmware starts the motors at 3 s: 1100 us, which the ESCs read as zero throttle.
  EXPECT_NE(csv.find(",1100.0,1100.0,1100.0,1100.0,0.00000,0.00000,0.00000,0.00000,"),
            std::string::npos);
  const std::string trace = simtest::read_text(d / "t.json");
  // The brace after the bracket asks for at least one event; an empty array would not match.
  EXPECT_NE(trace.find("\"traceEvents\":[{"), std::string::npos);
  EXPECT_NE(trace.find("\"name\":\"quad_ctrl\""), std::string::npos);
  // Queues by the firmware's names for them, as --boot-only lists them, not the kernel's index.
  for (const char *q : {"heightestimation.accl", "heightestimation.quaternion", "quad.eulr",
                        "quad.accl", "quad.gyro", "quad.alt", "quad.vel", "quad.cmd"})
    EXPECT_NE(trace.find(std::string("\"queue\":\"") + q + "\""), std::string::npos) << q;
  // The loop above passes once each name is found somewhere. This is the other half: no event at
  // all may carry a label that starts with "queue ".
  EXPECT_EQ(trace.find("\"queue\":\"queue "), std::string::npos);
  const std::string vcd = simtest::read_text(d / "w.vcd");
  EXPECT_EQ(vcd.rfind("$timescale 1ns $end", 0), 0u);
  // Each signal by its pin and its role.
  for (const char *w :
       {" PE9_motor_1 ", " PE14_motor_4 ", " PF6_heater ", " PH11_LED_green ", " PD14_buzzer "})
    EXPECT_NE(vcd.find(w), std::string::npos) << w;
  // It ends at the end of the run (the last platform entry, a few cycles past 4 s).
  const std::string last = vcd.substr(vcd.rfind('#'));
  // Times are in nanoseconds, so 4 s is #4000000000. The prefix fixes the first six of those ten
  // digits and leaves four free, which accepts ends up to 4000009999, just under 10 us late.
  EXPECT_EQ(last.rfind("#400000", 0), 0u) << last;
  EXPECT_FALSE(has_part_files(d));
  fs::remove_all(d);
}

TEST(OrvaneSim, TheSameScenarioAndSeedGiveTheSameRunHashAndLogTwice) {
  const fs::path d = simtest::scratch_dir("cli_hash");
  // The two commands differ in the log's name alone, so a difference in hash or log comes from the
  // run itself.
  auto fly = [&](const char *name) {
    return orvane_sim("--duration 4 --report '' --log " + (d / name).string());
  };
  const auto a = fly("a.csv"), b = fly("b.csv");
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  const std::string hash = printed(a.out, "run hash: ");
  // Guards the comparison below, which two empty strings would also satisfy.
  EXPECT_EQ(hash.size(), 16u);
  EXPECT_EQ(hash, printed(b.out, "run hash: "));
  EXPECT_EQ(simtest::read_text(d / "a.csv"), simtest::read_text(d / "b.csv"));
  // A hash that never changed would pass the checks above. Half a second less flight has to give
  // another one.
  const auto shorter = orvane_sim("--duration 3.5 --report '' --log ''");
  EXPECT_NE(printed(shorter.out, "run hash: "), hash);
  fs::remove_all(d);
}

TEST(OrvaneSim, TheBootTimelineIsKeptAsItsOwnMode) {
  const auto r = orvane_sim("--boot-only --duration 0.5");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("clock tree set: SYSCLK 168 MHz"), std::string::npos) << r.out;
  // A flight prints a summary, as the first test expects, so its absence shows that this mode
  // stopped at the boot timeline.
  EXPECT_EQ(r.out.find("summary:"), std::string::npos);
}

// One command line that must be refused. The loop puts "orvane-sim: " in front of the message and
// looks for the whole as a substring, so a message must begin where the program's own text does
// but may stop early, before a part that is not worth fixing here.
struct Refusal {
  const char *what;
  std::string args;
  std::string message;
};

// All cases share one scratch directory and the same two output names. The loop checks for
// leftovers after each case, so the first case that writes something is the one reported.
TEST(OrvaneSim, BadInputIsRefusedBeforeAnythingRunsAndLeavesNoFile) {
  const fs::path d = simtest::scratch_dir("cli_bad");
  std::ofstream(d / "unknown.toml") << "[run]\nduration_s = 2\ncolour = \"red\"\n";
  std::ofstream(d / "broken.toml") << "[run\n";
  {
    // The block closes the stream before the first run; without it part of the text could still be
    // in the buffer.
    std::ofstream deep(d / "deep.toml");
    deep << "[run]\nduration_s = 1\n[a";
    for (int i = 1; i < 40'000; ++i)
      deep << ".a";
    deep << "]\n";
  }
  std::ofstream(d / "kept.csv") << "keep";
  // Root can normally open a file for writing whatever its mode, so under root the refusal
  // expected below cannot rest on a failed open.
  fs::permissions(d / "kept.csv", fs::perms::owner_read | fs::perms::group_read);
  // The link's target is relative to the link's own directory and does not exist yet. Finding that
  // both names mean one file therefore has to work before either output is created.
  fs::create_symlink("f.csv", d / "to_log");
  std::ofstream(d / "impossible.toml")
      << "[run]\nduration_s = 2\n[airframe]\ninertia_kg_m2 = [0.029125, 0.029125, 0.055225]\n";
  // Starts with a blank so that it can be appended to other arguments. Naming two writable outputs
  // is what gives the loop's checks for missing files their meaning.
  const std::string out =
      " --log " + (d / "f.csv").string() + " --report " + (d / "f.html").string();
  // Some cases depend on exact spelling. --duration comes last in its case so that no word follows
  // it. 2^64 would wrap to 0, a valid seed, in 64-bit arithmetic. The "." in the trace's path
  // makes the two strings differ while the file is the same. 1e12 s is 1e21 ns, beyond the 9.2e18
  // that a signed 64-bit count can hold.
  const Refusal cases[] = {
      {"an unknown option", "--colour red" + out,
       "The following argument was not expected: --colour"},
      {"an option without its value", out + " --duration", "--duration: 1 required FLOAT missing"},
      {"a duration that is not a number", "--duration soon" + out,
       "Could not convert: --duration = soon"},
      {"a second scenario file", "a.toml b.toml" + out,
       "The following argument was not expected: b.toml"},
      {"a seed below 0", "--seed -1" + out, "--seed: -1 is out of range 0 .. 9223372036854775807"},
      {"a seed of 2^64", "--seed 18446744073709551616" + out,
       "--seed: 18446744073709551616 is out of range 0 .. 9223372036854775807"},
      {"a seed that is not a number", "--seed 7x" + out, "--seed: '7x' is not a whole number"},
      {"a trace to the log's path", "--trace " + (d / "." / "f.csv").string() + out,
       "cannot write output: the flight log (" + (d / "f.csv").string() +
           ") and the kernel trace ("},
      {"pin waveforms through a link to the log", "--vcd " + (d / "to_log").string() + out,
       "cannot write output: the flight log (" + (d / "f.csv").string() +
           ") and the pin waveforms (" + (d / "to_log").string() + ") are the same file"},
      {"a boot trace and waveforms to one file",
       "--boot-only --trace " + (d / "f.csv").string() + " --vcd " + (d / "f.csv").string(),
       "the kernel trace (" + (d / "f.csv").string() + ") and the pin waveforms ("},
      {"a read-only log",
       "--duration 1 --report " + (d / "f.html").string() + " --log " + (d / "kept.csv").string(),
       "cannot write output: " + (d / "kept.csv").string() + " is read-only"},
      {"a scenario nested 40000 levels deep", (d / "deep.toml").string() + out,
       (d / "deep.toml").string() + ":3: nested more than 64 levels deep"},
      {"a duration too long to represent", "--duration 1e12" + out,
       "--duration: 1000000000000 s is longer than the longest run (86400 s)"},
      {"a negative duration", "--duration=-1" + out, "--duration: -1 is not a time"},
      {"a scenario file that is not there", (d / "none.toml").string() + out,
       (d / "none.toml").string() + ": cannot open the scenario file"},
      {"an unknown key", (d / "unknown.toml").string() + out,
       (d / "unknown.toml").string() + ":3: run: unknown key 'colour'"},
      {"a file that does not parse", (d / "broken.toml").string() + out,
       (d / "broken.toml").string() + ":1:"},
      {"an airframe no real vehicle can be", (d / "impossible.toml").string() + out,
       (d / "impossible.toml").string() +
           ":3: airframe: no real vehicle has these figures: Ixx = 0.029125 kg m^2"},
      {"a trace into a missing directory", "--duration 1 --trace /nonexistent/t.json" + out,
       "cannot write output: /nonexistent/t.json: no directory /nonexistent"},
      {"a log that is a directory", "--duration 1 --log " + d.string(),
       "cannot write output: " + d.string() + " is a directory"},
      {"a boot trace into a missing directory", "--boot-only --trace /nonexistent/t.json",
       "/nonexistent/t.json: no directory /nonexistent"},
  };
  for (const Refusal &c : cases) {
    const auto r = orvane_sim(c.args);
    // Status 2 means refused before the start; a run that started and then failed gives 1, as the
    // full-device test below expects.
    EXPECT_EQ(r.status, 2) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("orvane-sim: " + c.message), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.find("run ended"), std::string::npos) << c.what;
    // Also covers the case with the link: writing through to_log would create f.csv.
    EXPECT_FALSE(fs::exists(d / "f.csv")) << c.what;
    EXPECT_FALSE(fs::exists(d / "f.html")) << c.what;
    EXPECT_FALSE(has_part_files(d)) << c.what;
  }
  // Replacing a file by rename needs write permission on the directory only, so the mode of
  // kept.csv would not protect it. Content and mode are both compared to show it was left alone.
  EXPECT_EQ(simtest::read_text(d / "kept.csv"), "keep");
  EXPECT_EQ(fs::status(d / "kept.csv").permissions(),
            fs::perms::owner_read | fs::perms::group_read);
  fs::remove_all(d);
}

TEST(OrvaneSim, CheckTellsWhetherAScenarioWouldRunWithoutFlyingOrWritingAFile) {
  const fs::path d = simtest::scratch_dir("cli_check");
  std::ofstream(d / "good.toml") << "[run]\nduration_s = 2\n";
  std::ofstream(d / "late.toml") << "[run]\nduration_s = 2\n[[pilot]]\nat_s = 3\nyaw = 1\n";
  const std::string out =
      " --log " + (d / "f.csv").string() + " --report " + (d / "f.html").string();
  // Unlike Refusal, each case carries its own status, because a check can also succeed.
  const struct {
    const char *what;
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"the built-in default", "--check" + out, 0, ""},
      {"a good file", "--check " + (d / "good.toml").string() + out, 0, ""},
      {"a step after the end", "--check " + (d / "late.toml").string() + out, 2,
       (d / "late.toml").string() + ":4: pilot: 'at_s' = 3 s lies after the end of the run"},
      {"an output that cannot be written", "--check --log /nonexistent/f.csv", 2,
       "/nonexistent/f.csv: no directory /nonexistent"},
  };
  for (const auto &c : cases) {
    const auto r = orvane_sim(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
    // Status 0 alone would also fit a run that flew, so the missing end line is what shows that it
    // did not.
    EXPECT_EQ(r.out.find("run ended"), std::string::npos) << c.what;
    EXPECT_FALSE(fs::exists(d / "f.csv")) << c.what;
    EXPECT_FALSE(fs::exists(d / "f.html")) << c.what;
    EXPECT_FALSE(has_part_files(d)) << c.what;
  }
  fs::remove_all(d);
}

// A device node of the given numbers in the scratch directory (only root may make one): the
// test's own stand-in for /dev/null or /dev/full, so a fault that replaces it harms nothing else.
bool make_device(const fs::path &p, unsigned major, unsigned minor) {
  // On Linux character device 1,3 is the null device and 1,7 the full one. The umask still applies
  // to 0666. On false the callers go different ways: one test leaves the output out, the other
  // skips.
  return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

// Reads a pipe from another thread until its writer closes it; finish() lets a reader whose pipe
// was never opened for writing go.
class PipeReader {
 public:
  // The thread uses this object through `this`, so the object must stay in place until finish()
  // has returned.
  explicit PipeReader(const fs::path &fifo) : fifo_(fifo) {
    thread_ = std::thread([this] {
      // Opening a FIFO for reading waits until someone opens it for writing, which is why this
      // happens on a thread of its own and not in the test's.
      const int fd = ::open(fifo_.c_str(), O_RDONLY);
      if (fd < 0) return;
      char buf[4096];
      ssize_t n;
      // read gives 0 once the last writer has closed and the pipe is empty, and -1 on an error;
      // either ends the loop. Each piece may be shorter than the buffer.
      while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text_.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
    });
  }
  // Call it exactly once, after the writing program has ended: a second join would throw, and
  // destroying the object with the thread unjoined would terminate the test program.
  std::string finish() {
    // Opened for both directions, this descriptor counts as a writer, so a reader stuck in open
    // gets through. Closing it leaves no writer, and that reader's read returns 0.
    const int fd = ::open(fifo_.c_str(), O_RDWR);  // never blocks; ends a reader still waiting
    if (fd >= 0) ::close(fd);
    // Joined before text_ is read, since until then the other thread may still be appending.
    thread_.join();
    return text_;
  }

 private:
  fs::path fifo_;
  std::string text_;
  // Started in the constructor's body, when the path and the text it uses already exist.
  std::thread thread_;
};

TEST(OrvaneSim, OutputsThatAreNotRegularFilesAreWrittenThroughAndStayAsTheyWere) {
  const fs::path d = simtest::scratch_dir("cli_through");
  ASSERT_EQ(::mkfifo((d / "pipe.csv").c_str(), 0644), 0);
  // Both names lead to the same pipe. Should the run replace pipe.csv by a regular file, the
  // reader and finish() could still open the pipe here, and the test would fail instead of
  // hanging.
  fs::create_hard_link(d / "pipe.csv", d / "same_pipe");  // the reader's way in, whatever happens
  std::ofstream(d / "report.html") << "old";
  fs::create_symlink("report.html", d / "link.html");
  // The target is missing on purpose: the run has to create made.json through the link.
  fs::create_symlink("made.json", d / "dangling.json");
  // Without the right to make devices, --vcd is left out and the pipe and links are still tested.
  const bool device = make_device(d / "null", 1, 3);
  // Must start before the run, because a blocking open of a pipe for writing waits for a reader.
  PipeReader reader(d / "same_pipe");
  const auto r =
      orvane_sim("--duration 1 --log " + (d / "pipe.csv").string() + " --report " +
                 (d / "link.html").string() + " --trace " + (d / "dangling.json").string() +
                 (device ? " --vcd " + (d / "null").string() : std::string()));
  // Comes before every check, so that no early return can leave the thread unjoined.
  const std::string csv = reader.finish();
  EXPECT_EQ(r.status, 0) << r.out;
  // symlink_status looks at the name itself without following it, so a link put in the pipe's
  // place would show.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(d / "pipe.csv")));
  EXPECT_EQ(csv.rfind("t_s,x_m,y_m,z_m", 0), 0u);
  EXPECT_NE(csv.find("\n1.000,"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(d / "link.html"));
  // Read by the target's own name: the new report must be in the file behind the link, with "old"
  // gone.
  EXPECT_EQ(simtest::read_text(d / "report.html").rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_TRUE(fs::is_symlink(d / "dangling.json"));
  EXPECT_NE(simtest::read_text(d / "made.json").find("\"traceEvents\":["), std::string::npos);
  if (device) {
    const fs::file_status st = fs::symlink_status(d / "null");
    EXPECT_TRUE(fs::is_character_file(st));
    EXPECT_NE(r.out.find("pin waveforms: " + (d / "null").string()), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find("flight log:  " + (d / "pipe.csv").string()), std::string::npos) << r.out;
  EXPECT_FALSE(has_part_files(d));
  fs::remove_all(d);
}

TEST(OrvaneSim, AnOutputThatCannotBeFinishedIsReportedAndNotListedAsWritten) {
  const fs::path d = simtest::scratch_dir("cli_full");
  // A device that refuses every write for want of space, as a full disk does.
  for (const char *name : {"log", "report", "trace", "vcd"})
    if (!make_device(d / name, 1, 7)) GTEST_SKIP() << "making a device node needs root";
  const auto r = orvane_sim("--duration 1 --log " + (d / "log").string() + " --report " +
                            (d / "report").string() + " --trace " + (d / "trace").string() +
                            " --vcd " + (d / "vcd").string());
  // The input was good and the run took place, so this is 1 and not the 2 of a refusal.
  EXPECT_EQ(r.status, 1) << r.out;
  for (const char *listed : {"flight log:", "report:", "kernel trace:", "pin waveforms:"})
    EXPECT_EQ(r.out.find(listed), std::string::npos) << listed << "\n" << r.out;
  // All four messages are expected from one run, so the first failed output must not keep the
  // others from being tried and reported.
  for (const std::string &failed :
       {"writing " + (d / "log").string() + " failed",
        "writing " + (d / "report").string() + " failed",
        "writing the kernel trace " + (d / "trace").string() + " failed",
        std::string("waveform write failed")})
    EXPECT_NE(r.out.find("orvane-sim: " + failed), std::string::npos) << failed << "\n" << r.out;
  // A failed output must be neither removed nor replaced by a regular file.
  for (const char *name : {"log", "report", "trace", "vcd"})
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(d / name))) << name;
  fs::remove_all(d);
}

TEST(OrvaneSim, ARunsTemporariesAreItsOwnAndAReplacedLogKeepsItsPermissions) {
  const fs::path d = simtest::scratch_dir("cli_temp");
  // What another run in this folder writing the same log holds while it runs.
  std::ofstream(d / "f.csv.part") << "another run's log, half written";
  std::ofstream(d / "f.csv") << "the last run's log";
  // Mode 0600 is chosen because a newly made file would usually get another one, 0644 under umask
  // 022. Finding 0600 afterwards shows that it was carried over.
  fs::permissions(d / "f.csv", fs::perms::owner_read | fs::perms::owner_write);
  const auto r = orvane_sim("--duration 1 --report '' --log " + (d / "f.csv").string());
  ASSERT_EQ(r.status, 0) << r.out;
  // The run must therefore have used some other name for its own temporary.
  EXPECT_EQ(simtest::read_text(d / "f.csv.part"), "another run's log, half written");
  EXPECT_EQ(simtest::read_text(d / "f.csv").rfind("t_s,", 0), 0u);
  EXPECT_EQ(fs::status(d / "f.csv").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The other run's temporary, the log and the log's metadata, and nothing else.
  EXPECT_TRUE(fs::exists(d / "f.json"));
  // Counting entries catches a leftover of whatever name, where has_part_files sees only the .part
  // extension. The empty braces stand for the end iterator.
  EXPECT_EQ(std::distance(fs::directory_iterator(d), {}), 3);
  fs::remove_all(d);
}

}  // namespace
