#pragma once
// The relay's plain HTTP routes: registration, the account page, the help
// page and the health check.

#include <string>

#include "relay/http_types.hpp"
#include "relay/relay_context.hpp"

namespace corvane::relay {

// POST /auth/register {"deviceId": …} → {"token", "username", "plan"}.
HttpResponse handle_register(RelayContext& relay, const HttpRequest& request,
                             const std::string& client_address);
// GET /account?token=… (trades the token for a cookie) and GET /account.
HttpResponse handle_account(RelayContext& relay, const HttpRequest& request);
HttpResponse handle_help(RelayContext& relay, const HttpRequest& request);
HttpResponse handle_health(const HttpRequest& request);

// Longest device id accepted at registration.
inline constexpr std::size_t kMaxDeviceIdLength = 128;

}  // namespace corvane::relay
