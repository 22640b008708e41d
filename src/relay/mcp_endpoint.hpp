#pragma once
// One account's MCP endpoint, speaking the Streamable HTTP transport: JSON-RPC
// posted by any number of clients, answered as application/json, each request
// relayed to the account's computer.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "relay/account_store.hpp"
#include "relay/device_hub.hpp"
#include "relay/http_types.hpp"
#include "relay/relay_context.hpp"

namespace corvane::relay {

// What the header alone decides (Origin, protocol version, method, media
// type): a refusal, or nothing when the body is worth reading.
std::optional<HttpResponse> check_mcp_header(RelayContext& relay, const HttpRequest& head,
                                             const Account& account);

// Answers a request that passed check_mcp_header; its body is let go once
// read. `watch` tells when the client has gone; its calls are then withdrawn.
boost::asio::awaitable<HttpResponse> handle_mcp(RelayContext& relay, HttpRequest& request,
                                                const Account& account,
                                                const std::string& client_address,
                                                const std::shared_ptr<CallWatch>& watch);

}  // namespace corvane::relay
