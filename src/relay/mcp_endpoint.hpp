#pragma once
// One account's MCP endpoint, speaking the Streamable HTTP transport: JSON-RPC
// posted by any number of clients, answered as application/json, each request
// relayed to the account's computer.

#include <boost/asio/awaitable.hpp>

#include "relay/account_store.hpp"
#include "relay/http_types.hpp"
#include "relay/relay_context.hpp"

namespace corvane::relay {

boost::asio::awaitable<HttpResponse> handle_mcp(RelayContext& relay, const HttpRequest& request,
                                                const Account& account);

}  // namespace corvane::relay
