/*
 * Checks how a host spec string is split into host text and port text, and which port texts are
 * accepted. SplitHostSpec only splits: it trims blanks and strips IPv6 brackets. HostSpecProblem
 * and PortFromText judge the port, and the second test requires both to give the same refusal text
 * for a spec.
 */
#include "common/host_spec.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

TEST(HostSpecTest, SplitsHostAndPort) {
  const struct {
    const char* spec;
    const char* host;
    const char* port;
    bool hasPort;
  } cases[] = {
      {"news.example.net", "news.example.net", "", false},
      {"  news.example.net : 563 ", "news.example.net", "563", true},
      {"127.0.0.1:", "127.0.0.1", "", true},
      {"[::1]:119", "::1", "119", true},
      {"[::1]", "::1", "", false},
      {"::1", "::1", "", false},  // bare IPv6: no port
  };
  for (const auto& c : cases) {
    // A trailing colon with nothing after it still sets hasPort, so an empty port is told apart
    // from no port at all. An unbracketed ::1 is taken whole as the host.
    const THostSpec s = SplitHostSpec(c.spec);
    EXPECT_EQ(s.host, c.host) << c.spec;
    EXPECT_EQ(s.portText, c.port) << c.spec;
    EXPECT_EQ(s.hasPort, c.hasPort) << c.spec;
  }
}

// A port is a number from 1 to 65535 or a TCP service name the system knows;
// anything else is refused with the reason, never taken as the default port.
TEST(HostSpecTest, PortsThatNameNothingAreRefusedWithTheReason) {
  const struct {
    const char* spec;
    int port;  // 0: refused
    const char* reason;
  } cases[] = {
      {"news.example.net", 0, ""},  // no port: fine, the default applies
      {"127.0.0.1:119", 119, ""},
      {"127.0.0.1:1", 1, ""},
      {"127.0.0.1:65535", 65535, ""},
      {"127.0.0.1:nntp", 119, ""},
      {"127.0.0.1:nntps", 563, ""},
      {"[::1]:563", 563, ""},
      {"127.0.0.1:99999", 0, "the port \"99999\" is neither a number from 1 to 65535 nor a known service name"},
      {"127.0.0.1:65536", 0, "the port \"65536\" is neither"},
      {"127.0.0.1:0", 0, "the port \"0\" is neither"},
      {"127.0.0.1:abc", 0, "the port \"abc\" is neither"},
      {"127.0.0.1:119x", 0, "the port \"119x\" is neither"},
      {"127.0.0.1:-1", 0, "the port \"-1\" is neither"},
      {"127.0.0.1:", 0, "no port after the colon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const std::string problem = HostSpecProblem(c.spec);
    // An empty reason marks a spec that must pass. Its port is converted only when the spec has
    // one, since a spec without a port has no port text.
    if (*c.reason == '\0') {
      EXPECT_EQ(problem, "");
      const THostSpec s = SplitHostSpec(c.spec);
      if (s.hasPort) {
        EXPECT_EQ(PortFromText(s.portText), c.port);
      }
    } else {
      // rfind at position 0 tests that the problem text starts with the expected reason, so each
      // case lists only a prefix.
      EXPECT_EQ(problem.rfind(c.reason, 0), 0u) << problem;
      std::string reason;
      // A refused port comes back as 0 with the reason filled in, and that reason must equal
      // HostSpecProblem's text.
      EXPECT_EQ(PortFromText(SplitHostSpec(c.spec).portText, &reason), 0);
      EXPECT_EQ(reason, problem);
    }
  }
}

}  // namespace
}  // namespace quillet
