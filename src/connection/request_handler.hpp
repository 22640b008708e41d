#pragma once
// MCP in its tool-only form: initialize, tools/list, tools/call.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "config/app_config.hpp"
#include "connection/jsonrpc.hpp"
#include "connection/session.hpp"
#include "state/app_handle.hpp"

namespace corvane::connection {

// Produces exactly one response. An exception from a tool becomes its failure
// result; one from initialize or tools/list leaves this function.
boost::asio::awaitable<RpcResponse> handle_request(const AppHandle& app,
                                                   const config::AppConfig& config,
                                                   SessionState& session,
                                                   const RpcRequest& request);

}  // namespace corvane::connection
