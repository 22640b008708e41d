#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "relay/access_log.hpp"
#include "support/stderr_capture.hpp"

namespace corvane::relay {
namespace {

using std::chrono::milliseconds;

TEST(AccessLog, OneLineOfPlainFields) {
  struct Case {
    AccessEntry entry;
    std::string line;
  } cases[] = {
      {{12, "127.0.0.1", "tools/call", "read_file", milliseconds(3), "ok"},
       "access account=12 client=127.0.0.1 method=tools/call tool=read_file ms=3 outcome=ok"},
      {{7, "2001:db8::1", "tools/list", "", milliseconds(0), "offline"},
       "access account=7 client=2001:db8::1 method=tools/list tool=- ms=0 outcome=offline"},
      {{1, "[fe80::1%eth0]", "initialize", "", milliseconds(120000), "timed_out"},
       "access account=1 client=[fe80::1%eth0] method=initialize tool=- ms=120000 "
       "outcome=timed_out"},
      {{3, "", "", "", milliseconds(5), ""},
       "access account=3 client=- method=- tool=- ms=5 outcome=-"},
      // What a stranger sends cannot add fields, lines or markup.
      {{4, "1.2.3.4 outcome=ok", "tools/call outcome=ok", "a\nb\tc\"d'e<f>", milliseconds(9),
        "tool_error"},
       "access account=4 client=1.2.3.4?outcome?ok method=tools/call?outcome?ok tool=a?b?c?d?e?f? "
       "ms=9 outcome=tool_error"},
      {{5, "10.0.0.1", "m\xc3\xa9thode", "x=1;y", milliseconds(1), "ok"},
       "access account=5 client=10.0.0.1 method=m??thode tool=x?1?y ms=1 outcome=ok"},
      {{6, "10.0.0.1", std::string(100, 'm'), std::string(65, 't') + "!", milliseconds(1), "ok"},
       "access account=6 client=10.0.0.1 method=" + std::string(64, 'm') +
           " tool=" + std::string(64, 't') + " ms=1 outcome=ok"},
      {{8, "10.0.0.1", "[]%:", "[]%:", milliseconds(1), "ok"},
       "access account=8 client=10.0.0.1 method=???? tool=???? ms=1 outcome=ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_access(c.entry), c.line);
  }
}

TEST(AccessLog, GoesToTheRelayLog) {
  testing::StderrCapture captured;
  log_access({12, "127.0.0.1", "tools/call", "screenshot", milliseconds(40), "ok"});
  const std::string text = captured.text();
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\S+ corvane-relay: access account=12 client=127\.0\.0\.1 )"
                       R"(method=tools/call tool=screenshot ms=40 outcome=ok\n)")))
      << text;
}

}  // namespace
}  // namespace corvane::relay
