#include <gtest/gtest.h>

#include <string>

#include "connection/percent_encode.hpp"
#include "core/url.hpp"

namespace corvane {
namespace {

TEST(PercentEncode, KeepsUnreservedAndEncodesEverythingElseUpperCase) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"-._~", "-._~"},
      {"a+b/c=d", "a%2Bb%2Fc%3Dd"},
      {"%", "%25"},
      {" ?&#", "%20%3F%26%23"},
      {"\xC3\xA9", "%C3%A9"},  // é: each byte on its own
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection::percent_encode(c.in), c.out) << c.in;
  }
}

TEST(ParseUrl, SplitsWhatAClientNeeds) {
  struct Case {
    std::string text;
    std::string scheme, host, port, host_header, target;
  } cases[] = {
      {"wss://example.com/ws?token=a%2B", "wss", "example.com", "443", "example.com",
       "/ws?token=a%2B"},
      {"ws://127.0.0.1:8787/ws?token=", "ws", "127.0.0.1", "8787", "127.0.0.1:8787", "/ws?token="},
      {"HTTP://Example.COM", "http", "example.com", "80", "Example.COM", "/"},
      {"https://h:8443/auth/register", "https", "h", "8443", "h:8443", "/auth/register"},
      {"ws://[::1]:9/x", "ws", "::1", "9", "[::1]:9", "/x"},
      {"ws://h?q=1", "ws", "h", "80", "h", "/?q=1"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->host_header, c.host_header) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
  }
}

TEST(ParseUrl, RefusesWhatCannotBeUsed) {
  for (const char* text :
       {"", "not a url", "example.com/ws", "ftp://example.com", "ws://", "ws://:80/", "ws://h:0",
        "ws://h:65536", "ws://h:8a", "ws://user@h/", "ws://h/#frag", "ws://[::1/", "ws://h h/"}) {
    EXPECT_FALSE(parse_url(text)) << text;
  }
}

TEST(ClearText, AllowedOnlyToThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"ws://localhost:8787", true},
      {"ws://LOCALHOST", true},
      {"http://127.0.0.1:9", true},
      {"http://127.8.9.10", true},
      {"ws://[::1]:80", true},
      {"ws://[::ffff:127.0.0.1]", true},
      {"wss://example.com", true},
      {"https://10.0.0.1", true},
      {"ws://example.com", false},
      {"http://10.0.0.1:8787", false},
      {"ws://128.0.0.1", false},
      {"ws://[::2]", false},
      {"ws://localhost.example.com", false},
      {"http://127.0.0.1.example.com", false},
  };
  for (const Case& c : cases) {
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(!refuse_clear_text(*url).has_value(), c.allowed) << c.url;
  }
  EXPECT_EQ(*refuse_clear_text(*parse_url("ws://example.com/ws?token=t")),
            "refusing an unencrypted connection to example.com: the token would travel in clear "
            "text; only wss:// is allowed for a service that is not on this machine");
}

}  // namespace
}  // namespace corvane
