// The names the page server answers for, and the origin a page's socket must come from.
#include "sim/run/live/server.h"

#include <gtest/gtest.h>

namespace {

using sim::run::live::host_allowed;
using sim::run::live::origin_allowed;

TEST(PageServer, AnswersOnlyForItsOwnNamesAndPort) {
  struct Case {
    const char *host, *bind;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", true},
      {"localhost:8080", "127.0.0.1", true},
      {"LocalHost:8080", "127.0.0.1", true},
      {"[::1]:8080", "127.0.0.1", true},
      {"127.0.0.1:8081", "127.0.0.1", false},  // another port
      {"127.0.0.1", "127.0.0.1", false},       // no port means 80
      {"evil.example:8080", "127.0.0.1", false},
      {"192.168.1.5:8080", "127.0.0.1", false},
      {"192.168.1.5:8080", "192.168.1.5", true},  // bound there by choice
      {"192.168.1.5:8080", "0.0.0.0", true},      // any address of the host's
      {"evil.example:8080", "0.0.0.0", false},    // but never a name
      {"[fe80::1]:8080", "::", true},
      {"", "127.0.0.1", false},
      {"127.0.0.1:8080:1", "127.0.0.1", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(host_allowed(c.host, c.bind, 8080), c.allowed) << c.host << " bound " << c.bind;
}

TEST(PageServer, TakesASocketOnlyFromItsOwnOrigin) {
  EXPECT_TRUE(origin_allowed("http://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_TRUE(origin_allowed("http://LOCALHOST:8080", "localhost:8080"));
  EXPECT_FALSE(origin_allowed("http://localhost:8080", "127.0.0.1:8080"));
  EXPECT_FALSE(origin_allowed("https://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_FALSE(origin_allowed("null", "127.0.0.1:8080"));
  EXPECT_FALSE(origin_allowed("", "127.0.0.1:8080"));
  EXPECT_FALSE(origin_allowed("http://127.0.0.1:8080.evil.example", "127.0.0.1:8080"));
}

}  // namespace
