#pragma once
// The relay's public address: where users' MCP clients and browsers reach it.
// Every endpoint host and page address derives from it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane::relay {

struct PublicUrl {
  std::string scheme = "http";     // "http" or "https"
  std::string host = "localhost";  // lower case, no port, IPv6 without brackets
  std::string port = "8787";       // empty for the scheme's default port

  // scheme://host[:port], no trailing slash.
  std::string origin() const;
  bool secure() const { return scheme == "https"; }
};

// An http(s) origin: no path other than "/", no query, no user information.
Result<PublicUrl> parse_public_url(std::string_view text);

// Another site's http(s) origin, checked as parse_public_url does, in the form
// origin_allowed compares: scheme and host in lower case, no default port.
Result<std::string> normalize_origin(std::string_view text);

// The MCP endpoint of an account: <origin>/u/<user>/mcp. The user name is what
// reaches the computer; in a path it travels inside TLS only, whereas a host
// name would show in DNS queries and in the TLS handshake.
std::string endpoint_for(const PublicUrl& url, std::string_view username);

// The user name when the Host header (port allowed, any letter case) names
// <user>.<public host>; nothing otherwise.
std::optional<std::string> user_from_host(const PublicUrl& url, std::string_view host_header);

// Whether a browser's Origin header may reach the relay: the public origin,
// one of its user subdomains (same scheme and port), or one of
// `extra_origins` (as normalize_origin gives them). A page on this machine is
// no exception: on a public relay it is any visitor's machine.
bool origin_allowed(const PublicUrl& url, const std::vector<std::string>& extra_origins,
                    std::string_view origin_header);
// The same with no other origins.
bool origin_allowed(const PublicUrl& url, std::string_view origin_header);

}  // namespace corvane::relay
