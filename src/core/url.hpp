#pragma once
// The parts of an http(s) or ws(s) address that a client needs to connect.

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct Url {
  std::string scheme;       // lower case: "http", "https", "ws" or "wss"
  std::string host;         // as the resolver and TLS want it (IPv6 without brackets)
  std::string port;         // explicit, or the scheme's default
  std::string host_header;  // host as written, with ":port" when the address names one
  std::string target;       // path and query; "/" when the address has no path

  bool secure() const { return scheme == "https" || scheme == "wss"; }
};

// Nothing when the text is not an absolute address with one of the four
// schemes, a host and a valid port. User information and fragments are refused.
std::optional<Url> parse_url(std::string_view text);

// Names that never leave this machine: localhost, 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// Plain http:// and ws:// would carry the token in clear: they are allowed
// only to this machine. Nothing when the address may be used; why not otherwise.
std::optional<std::string> refuse_clear_text(const Url& url);

}  // namespace corvane
