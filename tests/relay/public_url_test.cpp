#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "relay/public_url.hpp"

namespace corvane::relay {
namespace {

PublicUrl must_parse(const std::string& text) {
  auto url = parse_public_url(text);
  EXPECT_TRUE(url) << text << ": " << (url ? "" : url.error());
  return url ? url.value() : PublicUrl{};
}

TEST(PublicUrl, ParsesOriginsIntoTheirCanonicalForm) {
  struct Case {
    std::string text;
    std::string scheme, host, port, origin;
  } cases[] = {
      {"http://localhost:8787", "http", "localhost", "8787", "http://localhost:8787"},
      {"https://relay.example.com", "https", "relay.example.com", "", "https://relay.example.com"},
      {"https://relay.example.com/", "https", "relay.example.com", "", "https://relay.example.com"},
      {"HTTPS://Relay.Example.COM:443", "https", "relay.example.com", "",
       "https://relay.example.com"},
      {"http://example.com:80/", "http", "example.com", "", "http://example.com"},
      {"http://example.com:443", "http", "example.com", "443", "http://example.com:443"},
      {"https://example.com:80", "https", "example.com", "80", "https://example.com:80"},
      {"https://r-1.example.com:08443", "https", "r-1.example.com", "8443",
       "https://r-1.example.com:8443"},
      {"http://127.0.0.1:9000", "http", "127.0.0.1", "9000", "http://127.0.0.1:9000"},
      {"http://[::1]:8787", "http", "::1", "8787", "http://[::1]:8787"},
      {"http://[FE80::1]", "http", "fe80::1", "", "http://[fe80::1]"},
  };
  for (const auto& c : cases) {
    const PublicUrl url = must_parse(c.text);
    EXPECT_EQ(url.scheme, c.scheme) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.origin(), c.origin) << c.text;
  }
}

TEST(PublicUrl, RefusesWhatIsNotAnOrigin) {
  for (const char* text : {
           "",
           "localhost:8787",       // no scheme
           "ws://localhost:8787",  // not http(s)
           "ftp://example.com",
           "http://",  // no host
           "http://:8787",
           "http://example.com/relay",  // a path
           "http://example.com//",
           "http://example.com?x=1",  // a query
           "http://example.com/?",
           "http://example.com#top",   // a fragment
           "http://user@example.com",  // user information
           "http://user:pw@example.com",
           "http://example.com:0",  // bad ports
           "http://example.com:65536",
           "http://example.com:8a",
           "http://example.com:",
           "http://exa mple.com",  // bad host names
           "http://exa_mple.com",
           "http://-example.com",
           "http://example-.com",
           "http://example..com",
           "http://.example.com",
           "http://1.2.3",
           "http://256.1.1.1",
           "http://[::1",  // bad IPv6
           "http://[nothost]:80",
           "http://::1:8787",
           "https://127.0.0.1",  // an https relay needs subdomains
           "https://[::1]:8443",
       }) {
    EXPECT_FALSE(parse_public_url(text)) << text;
  }
}

TEST(PublicUrl, EndpointIsAPathOnThePublicOrigin) {
  struct Case {
    std::string url;
    std::string endpoint;
  } cases[] = {
      {"https://relay.example.com", "https://relay.example.com/u/abc234/mcp"},
      {"https://relay.example.com:8443", "https://relay.example.com:8443/u/abc234/mcp"},
      {"HTTPS://Relay.Example.com:443/", "https://relay.example.com/u/abc234/mcp"},
      {"https://localhost:8443", "https://localhost:8443/u/abc234/mcp"},
      {"http://localhost:8787", "http://localhost:8787/u/abc234/mcp"},
      {"http://relay.lan", "http://relay.lan/u/abc234/mcp"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9/u/abc234/mcp"},
      {"http://[::1]:8787", "http://[::1]:8787/u/abc234/mcp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpoint_for(must_parse(c.url), "abc234"), c.endpoint) << c.url;
  }
}

TEST(PublicUrl, UserComesFromOneLabelInFrontOfThePublicHost) {
  struct Case {
    std::string url;
    std::string host_header;
    std::optional<std::string> user;
  } cases[] = {
      {"https://relay.example.com", "abc234.relay.example.com", "abc234"},
      {"https://relay.example.com", "ABC234.Relay.Example.COM", "abc234"},
      {"https://relay.example.com", "abc234.relay.example.com:443", "abc234"},
      {"https://relay.example.com", "abc234.relay.example.com:8443", "abc234"},  // port ignored
      {"https://relay.example.com", "abc234.relay.example.com.", "abc234"},
      {"https://relay.example.com:8443", "abc234.relay.example.com:8443", "abc234"},
      {"http://localhost:8787", "abc234.localhost:8787", "abc234"},
      {"https://relay.example.com", "relay.example.com", std::nullopt},  // the relay itself
      {"https://relay.example.com", ".relay.example.com", std::nullopt},
      {"https://relay.example.com", "a.b.relay.example.com", std::nullopt},  // two labels
      {"https://relay.example.com", "ab-c.relay.example.com", std::nullopt},
      {"https://relay.example.com", "ab_c.relay.example.com", std::nullopt},
      {"https://relay.example.com", "abcrelay.example.com", std::nullopt},
      {"https://relay.example.com", "abc.relay.example.com.evil.net", std::nullopt},
      {"https://relay.example.com", "abc.other.example.com", std::nullopt},
      {"https://relay.example.com", "abc.relay.example.com:", std::nullopt},
      {"https://relay.example.com", "abc.relay.example.com:x", std::nullopt},
      {"https://relay.example.com", "abc.relay.example.com:99999", std::nullopt},
      {"https://relay.example.com", "", std::nullopt},
      {"https://relay.example.com", "[::1]:443", std::nullopt},
      {"https://relay.example.com", std::string(64, 'a').append(".relay.example.com"),
       std::nullopt},
      {"http://127.0.0.1:8787", "abc.127.0.0.1:8787",
       std::nullopt},  // addresses have no subdomains
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_from_host(must_parse(c.url), c.host_header), c.user)
        << c.url << " / " << c.host_header;
  }
}

TEST(PublicUrl, OriginsAllowedAreThePublicOneItsUsersAndTheOnesGiven) {
  const std::vector<std::string> none;
  const std::vector<std::string> given = {"http://localhost:3000", "https://app.example.net",
                                          "http://[::1]:8080"};
  struct Case {
    std::string url;
    const std::vector<std::string>& extra;
    std::string origin;
    bool allowed;
  } cases[] = {
      {"https://relay.example.com", none, "https://relay.example.com", true},
      {"https://relay.example.com", none, "https://relay.example.com:443", true},
      {"https://relay.example.com", none, "HTTPS://Relay.Example.com", true},
      {"https://relay.example.com", none, "https://abc234.relay.example.com", true},
      {"https://relay.example.com:8443", none, "https://abc234.relay.example.com:8443", true},
      {"http://relay.lan:8787", none, "http://relay.lan:8787", true},
      {"http://localhost:8787", none, "http://localhost:8787", true},
      // Pages on loopback are any visitor's own machine: not the relay's.
      {"https://relay.example.com", none, "http://localhost:3000", false},
      {"https://relay.example.com", none, "https://localhost", false},
      {"https://relay.example.com", none, "http://127.0.0.1:5173", false},
      {"https://relay.example.com", none, "http://[::1]:8080", false},
      {"http://localhost:8787", none, "http://localhost:3000", false},
      {"http://localhost:8787", none, "http://127.0.0.1:8787", false},
      // Origins given on the command line, compared in their normal form.
      {"https://relay.example.com", given, "http://localhost:3000", true},
      {"https://relay.example.com", given, "HTTP://LocalHost:3000", true},
      {"https://relay.example.com", given, "https://app.example.net:443", true},
      {"https://relay.example.com", given, "http://[::1]:8080", true},
      {"https://relay.example.com", given, "https://relay.example.com", true},
      {"https://relay.example.com", given, "http://localhost:3001", false},
      {"https://relay.example.com", given, "https://localhost:3000", false},
      {"https://relay.example.com", given, "http://localhost", false},
      {"https://relay.example.com", given, "http://app.example.net", false},
      {"https://relay.example.com", given, "https://abc.app.example.net", false},
      {"https://relay.example.com", given, "http://localhost:3000/", false},
      {"https://relay.example.com", given, "http://127.0.0.1:3000", false},
      // Other schemes and ports of the public host.
      {"https://relay.example.com", none, "http://relay.example.com", false},
      {"https://relay.example.com", none, "https://relay.example.com:8443", false},
      {"https://relay.example.com:8443", none, "https://relay.example.com", false},
      {"https://relay.example.com", none, "http://abc234.relay.example.com", false},
      {"https://relay.example.com", none, "https://abc234.relay.example.com:444", false},
      // Lookalikes and other sites.
      {"https://relay.example.com", none, "https://a.b.relay.example.com", false},
      {"https://relay.example.com", none, "https://evilrelay.example.com", false},
      {"https://relay.example.com", none, "https://relay.example.com.evil.net", false},
      {"https://relay.example.com", none, "https://example.com", false},
      {"https://relay.example.com", none, "http://localhost.evil.net", false},
      {"https://relay.example.com", none, "http://127.0.0.1.evil.net", false},
      // Garbage and the opaque origin.
      {"https://relay.example.com", given, "null", false},
      {"https://relay.example.com", given, "", false},
      {"https://relay.example.com", none, "relay.example.com", false},
      {"https://relay.example.com", none, "https://relay.example.com/", false},
      {"https://relay.example.com", none, "https://relay.example.com/x", false},
      {"https://relay.example.com", none, "https://u@relay.example.com", false},
      {"https://relay.example.com", none, "file://", false},
      {"https://relay.example.com", none, "chrome-extension://abcdef", false},
      {"https://relay.example.com", none, "https://relay.example.com:x", false},
      {"https://relay.example.com", given, "http://localhost:0", false},
      {"https://relay.example.com", none, "https://[::1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_allowed(must_parse(c.url), c.extra, c.origin), c.allowed)
        << c.url << " / " << c.origin << " / " << c.extra.size() << " given";
  }
  EXPECT_FALSE(origin_allowed(must_parse("https://relay.example.com"), "http://localhost:3000"));
  EXPECT_TRUE(origin_allowed(must_parse("https://relay.example.com"), "https://relay.example.com"));
}

TEST(PublicUrl, OtherOriginsAreCheckedAndNormalized) {
  struct Case {
    std::string text;
    std::string origin;  // empty: refused
  } cases[] = {
      {"http://localhost:3000", "http://localhost:3000"},
      {"HTTPS://App.Example.NET:443/", "https://app.example.net"},
      {"http://example.com:80", "http://example.com"},
      {"https://example.com:80", "https://example.com:80"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},  // no subdomains needed
      {"http://[::1]:08080", "http://[::1]:8080"},
      {"", ""},
      {"null", ""},
      {"localhost:3000", ""},
      {"ftp://example.com", ""},
      {"http://example.com/app", ""},
      {"http://example.com?x", ""},
      {"http://u@example.com", ""},
      {"http://example.com:0", ""},
      {"http://exa_mple.com", ""},
      {"http://[::1", ""},
  };
  for (const auto& c : cases) {
    auto origin = normalize_origin(c.text);
    EXPECT_EQ(origin.ok(), !c.origin.empty()) << c.text;
    if (origin && !c.origin.empty()) {
      EXPECT_EQ(origin.value(), c.origin) << c.text;
    }
  }
}

}  // namespace
}  // namespace corvane::relay
