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

}  // namespace
}  // namespace corvane
