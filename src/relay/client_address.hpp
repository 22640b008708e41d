#pragma once
// What limits per client are counted by. One IPv6 /64 is one customer's network
// (a single host may hold 2^64 of its addresses), so it counts as one client.

#include <string>
#include <string_view>

namespace corvane::relay {

// An IPv4 address as itself; an IPv4-mapped IPv6 address (::ffff:1.2.3.4) as
// the IPv4 address; any other IPv6 address as its /64 prefix, for example
// "2001:db8:1:2::/64". Anything that is not an address comes back unchanged.
std::string address_key(std::string_view address);

}  // namespace corvane::relay
