#pragma once
// The relay's plain HTTP routes: registration, the account page, the help
// page and the health check.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "relay/http_types.hpp"
#include "relay/relay_context.hpp"

namespace corvane::relay {

// What registration decides from the header (method, Origin, media type, the
// limit per client address): a refusal, or nothing when the body may be read.
// The limit is in the store when relays share it, so this may wait for it.
boost::asio::awaitable<std::optional<HttpResponse>> check_register_header(
    RelayContext& relay, const HttpRequest& head, const std::string& client_address);
// POST /auth/register {"deviceId": …} → {"token", "username", "plan"}. 503
// with Retry-After while a shared database is out of reach.
boost::asio::awaitable<HttpResponse> handle_register(RelayContext& relay,
                                                     const HttpRequest& request,
                                                     const std::string& client_address);
// GET /account?token=… (trades the token for a cookie) and GET /account.
boost::asio::awaitable<HttpResponse> handle_account(RelayContext& relay,
                                                    const HttpRequest& request);
HttpResponse handle_help(RelayContext& relay, const HttpRequest& request);
// 200 when the relay can work; 503 with the reason when its database cannot
// be written (or does not answer).
boost::asio::awaitable<HttpResponse> handle_health(RelayContext& relay, const HttpRequest& request);

// Longest device id accepted at registration.
inline constexpr std::size_t kMaxDeviceIdLength = 128;

}  // namespace corvane::relay
