#pragma once
// The path and query of a request target, and where a request goes.

#include <optional>
#include <string>
#include <string_view>

#include "relay/public_url.hpp"

namespace corvane::relay {

struct RequestTarget {
  std::string_view path;
  std::string_view query;  // without the '?'
  // The percent-decoded value of the first `name=` parameter.
  std::optional<std::string> query_value(std::string_view name) const;
};

RequestTarget split_target(std::string_view target);

struct Route {
  enum class Kind { help, health, register_device, device_socket, account, mcp, not_found };
  Kind kind = Kind::not_found;
  std::string username;  // for mcp
};

// `/u/<user>/mcp` on any host, `/mcp` on the host `<user>.<public host>`;
// every other route whatever the Host header says (the app may reach the
// relay by another name than the public one).
Route route_request(const PublicUrl& url, std::string_view host_header, std::string_view target);

}  // namespace corvane::relay
