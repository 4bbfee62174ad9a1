// The live mode's server as pages meet it: the page's origin and the host name checked, malformed
// messages refused one by one while the run goes on, one page flying and another watching, a
// pilot lost and the receiver in failsafe until a page takes the sticks again, a port in use
// reported with what to do, and the recorded flight replaying to the live run's own hash.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "tests/scenario/live_support.h"

namespace {

namespace fs = std::filesystem;
using simtest::json;

TEST(Live, RefusesSocketsFromOtherOriginsAndOtherHostNames) {
  simtest::LiveRun run("live_origin", "--pace 10 --duration 1");
  const int port = run.port();
  ASSERT_GT(port, 0) << run.out();
  struct Case {
    const char *what;
    std::string origin, host;
  } cases[] = {
      {"another site's page", "http://evil.example", ""},
      {"no origin at all", "", ""},
      {"the right host on another port", "http://127.0.0.1:1", ""},
      // A name rebound to 127.0.0.1 by another site: its Host and Origin agree, but the name is
      // not ours.
      {"a rebound name", "http://rebound.example:" + std::to_string(port),
       "rebound.example:" + std::to_string(port)},
  };
  for (const Case &c : cases) {
    simtest::WsClient ws;
    EXPECT_NE(ws.connect(port, c.origin, c.host), "") << c.what;
  }
  simtest::WsClient pilot;
  ASSERT_EQ(run.join(pilot), "");
  pilot.send(R"({"type":"sticks","seq":1,"throttle":0,"yaw":0,"pitch":0,"roll":0})");
  ASSERT_TRUE(pilot.next("end", 30));
  EXPECT_EQ(run.finish(), 0) << run.out();
  fs::remove_all(run.dir);
}

TEST(Live, RefusesMalformedMessagesAndFliesOnWithTheGoodOnes) {
  simtest::LiveRun run("live_refuse", "--pace 5 --duration 30");
  ASSERT_GT(run.port(), 0) << run.out();
  simtest::WsClient pilot, watcher;
  ASSERT_EQ(run.join(pilot), "");
  const auto role = pilot.next("role");
  ASSERT_TRUE(role);
  EXPECT_EQ((*role)["role"], "pilot");
  pilot.send(R"({"type":"sticks","seq":1,"throttle":0.25,"yaw":0,"pitch":0,"roll":0})");
  // The run starts with the first sticks; once it is past its first instants they were flown.
  ASSERT_TRUE(simtest::eventually(
      [&] {
        const auto t = pilot.next("tick");
        return t && (*t)["t"].get<double>() > 0.05;
      },
      10));

  struct Case {
    const char *what, *message, *reason;
  } cases[] = {
      {"not JSON", "{\"type\":", "not JSON"},
      {"an array", "[1,2]", "not a JSON object"},
      {"no type", R"({"seq":2})", "'type'"},
      {"an unknown type", R"({"type":"arm"})", "unknown message type"},
      {"an unknown key", R"({"type":"stop","now":true})", "unknown key 'now'"},
      {"a stick missing", R"({"type":"sticks","seq":2,"throttle":0.9,"yaw":0,"pitch":0})",
       "'roll' is missing"},
      {"throttle above 1", R"({"type":"sticks","seq":3,"throttle":1.5,"yaw":0,"pitch":0,"roll":0})",
       "'throttle' = 1.5 is out of range"},
      {"throttle below 0",
       R"({"type":"sticks","seq":4,"throttle":-0.1,"yaw":0,"pitch":0,"roll":0})", "out of range"},
      {"yaw beyond -1",
       R"({"type":"sticks","seq":5,"throttle":0.9,"yaw":-1.01,"pitch":0,"roll":0})", "'yaw'"},
      {"a number as text",
       R"({"type":"sticks","seq":6,"throttle":"0.9","yaw":0,"pitch":0,"roll":0})",
       "must be a number"},
      {"a number too big for a double",
       R"({"type":"sticks","seq":7,"throttle":1e999,"yaw":0,"pitch":0,"roll":0})", "not JSON"},
      {"a bad switch",
       R"({"type":"sticks","seq":8,"throttle":0.9,"yaw":0,"pitch":0,"roll":0,"switch_c":"left"})",
       "'switch_c'"},
      {"a negative seq", R"({"type":"sticks","seq":-9,"throttle":0.9,"yaw":0,"pitch":0,"roll":0})",
       "'seq'"},
      {"a seq that goes back",
       R"({"type":"sticks","seq":1,"throttle":0.9,"yaw":0,"pitch":0,"roll":0})",
       "does not follow 1"},
      {"a bad key time",
       R"({"type":"sticks","seq":10,"throttle":0.9,"yaw":0,"pitch":0,"roll":0,"key_ms":-5})",
       "'key_ms'"},
  };
  for (const Case &c : cases) {
    pilot.send(c.message);
    const auto r = pilot.next("refused");
    ASSERT_TRUE(r) << c.what;
    EXPECT_NE((*r)["reason"].get<std::string>().find(c.reason), std::string::npos)
        << c.what << ": " << (*r)["reason"];
  }
  pilot.send_binary("\x01\x02");
  ASSERT_TRUE(pilot.next("refused"));
  pilot.send(std::string(2000, ' '));
  ASSERT_TRUE(pilot.next("refused"));

  // A second page watches; what it sends does not fly.
  ASSERT_EQ(run.join(watcher), "");
  const auto w = watcher.next("role");
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)["role"], "watcher");
  watcher.send(R"({"type":"sticks","seq":1,"throttle":0.75,"yaw":0,"pitch":0,"roll":0})");
  ASSERT_TRUE(watcher.next("refused"));
  watcher.send(R"({"type":"take_control"})");
  ASSERT_TRUE(watcher.next("refused"));
  watcher.send(R"({"type":"stop"})");
  ASSERT_TRUE(watcher.next("refused"));

  // The run went on: ticks still come, and a good message still flies.
  pilot.send(
      R"({"type":"sticks","seq":11,"throttle":0.5,"yaw":0,"pitch":0,"roll":0,"switch_c":"mid"})");
  const auto t1 = pilot.next("tick");
  ASSERT_TRUE(t1);
  EXPECT_TRUE(simtest::eventually(
      [&] {
        const auto t = pilot.next("tick");
        return t && (*t)["hands"]["throttle"] == 0.5 && (*t)["hands"]["switch_c"] == "mid";
      },
      10));
  pilot.send(R"({"type":"stop"})");
  const auto end = pilot.next("end", 30);
  ASSERT_TRUE(end);
  EXPECT_EQ(run.finish(), 0) << run.out();
  EXPECT_NE(run.out().find("stopped from page 1"), std::string::npos) << run.out();
  EXPECT_NE(run.out().find("page 1: refused: 'throttle' = 1.5 is out of range"), std::string::npos);
  EXPECT_NE(run.out().find("20 message(s) from pages refused"), std::string::npos) << run.out();

  // Only the good hands are in the recording; every refused value is absent.
  const std::string flown = simtest::read_text(run.rec);
  EXPECT_NE(flown.find("throttle = 0.25"), std::string::npos) << flown;
  EXPECT_NE(flown.find("throttle = 0.5\n"), std::string::npos) << flown;
  EXPECT_NE(flown.find("switch_c = \"mid\""), std::string::npos);
  for (const char *never : {"throttle = 0.9", "throttle = 0.75", "throttle = 1.5"})
    EXPECT_EQ(flown.find(never), std::string::npos) << never;

  // The recording flies the same flight without --live.
  EXPECT_EQ(run.replay_differs(), "");
  fs::remove_all(run.dir);
}

TEST(Live, APilotLostPutsTheReceiverInFailsafeUntilAPageTakesTheSticks) {
  simtest::LiveRun run("live_lost", "--pace 10 --duration 60");
  ASSERT_GT(run.port(), 0) << run.out();
  simtest::WsClient first, second;
  ASSERT_EQ(run.join(first), "");
  first.send(R"({"type":"sticks","seq":1,"throttle":0,"yaw":0,"pitch":0,"roll":0})");
  ASSERT_EQ(run.join(second), "");
  ASSERT_TRUE(second.next("role"));
  // The firmware reads its receiver from 3 s on: be past that before the pilot goes.
  ASSERT_TRUE(simtest::eventually(
      [&] {
        const auto t = second.next("tick");
        return t && (*t)["t"].get<double>() > 4.0;
      },
      20));
  first.drop();
  // The page sees the failsafe as the firmware does: the receiver goes offline.
  EXPECT_TRUE(simtest::eventually(
      [&] {
        const auto t = second.next("tick");
        if (!t || !(*t)["pilot_lost"].get<bool>()) return false;
        const auto rows = (*t)["rows"];
        return !rows.empty() && rows.back()[27] == 0;  // the "cmd_online" column
      },
      20));
  second.send(R"({"type":"take_control"})");
  const auto granted = second.next("role");
  ASSERT_TRUE(granted);
  EXPECT_EQ((*granted)["role"], "pilot");
  second.send(R"({"type":"sticks","seq":1,"throttle":0,"yaw":0,"pitch":0,"roll":0})");
  EXPECT_TRUE(simtest::eventually(
      [&] {
        const auto t = second.next("tick");
        return t && !(*t)["rows"].empty() && (*t)["rows"].back()[27] == 1;
      },
      20));
  second.send(R"({"type":"stop"})");
  ASSERT_TRUE(second.next("end", 30));
  EXPECT_EQ(run.finish(), 0) << run.out();
  EXPECT_NE(run.out().find("page 1 lost its connection: receiver failsafe"), std::string::npos)
      << run.out();

  const std::string flown = simtest::read_text(run.rec);
  const auto lost = flown.find("event = \"lost_failsafe\""),
             back = flown.find("event = \"regained\"");
  ASSERT_NE(lost, std::string::npos) << flown;
  ASSERT_NE(back, std::string::npos) << flown;
  EXPECT_LT(lost, back);
  EXPECT_EQ(run.replay_differs(), "");
  fs::remove_all(run.dir);
}

TEST(Live, APortInUseIsReportedWithTheNextStep) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const int port = taken.local_endpoint().port();
  const auto r = simtest::orvane_sim("--live --port " + std::to_string(port) +
                                     " --log '' --report '' --record ''");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("port " + std::to_string(port) + " on 127.0.0.1 is in use"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("--port 0"), std::string::npos) << r.out;
}

TEST(Live, LiveOptionsOutsideALiveRunAreRefused) {
  for (const char *args : {"--pace 2", "--port 9000", "--record x.toml", "--live --pace 0",
                           "--live --pace 1000", "--live --boot-only"}) {
    const auto r = simtest::orvane_sim(std::string(args) + " --log '' --report ''");
    EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
  }
}

}  // namespace
