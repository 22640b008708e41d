#include <gtest/gtest.h>

#include <string>

#include "relay/client_address.hpp"

namespace corvane::relay {
namespace {

TEST(ClientAddress, KeysAreIpv4AddressesAndIpv6Networks) {
  struct Case {
    std::string address;
    std::string key;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"203.0.113.7", "203.0.113.7"},
      {"0.0.0.0", "0.0.0.0"},
      // IPv4 reaching an IPv6 socket is the same client as over IPv4.
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"::FFFF:cb00:7107", "203.0.113.7"},
      // Every address of one /64 is one key; the next /64 is another.
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2:a:b:c:d", "2001:db8:1:2::/64"},
      {"2001:0db8:0001:0002:0000:0000:0000:0001", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"2001:db8::5", "2001:db8::/64"},
      {"::1", "::/64"},
      {"[2001:db8:1:2::9]", "2001:db8:1:2::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      // Not addresses: as they came.
      {"", ""},
      {"localhost", "localhost"},
      {"unknown", "unknown"},
      {"1.2.3", "1.2.3"},
      {"256.1.1.1", "256.1.1.1"},
      {"01.2.3.4", "01.2.3.4"},
      {"1.2.3.4:80", "1.2.3.4:80"},
      {"2001:db8::1::2", "2001:db8::1::2"},
      {"[2001:db8::1", "[2001:db8::1"},
      {" 1.2.3.4", " 1.2.3.4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_key(c.address), c.key) << c.address;
  }
}

}  // namespace
}  // namespace corvane::relay
