#pragma once
// The one door from "tools/call" to a local tool: selection, gate, arguments.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <string>

#include "config/app_config.hpp"
#include "connection/session.hpp"
#include "state/app_handle.hpp"
#include "tools/tool_outcome.hpp"

namespace corvane::connection {

boost::asio::awaitable<tools::ToolOutcome> dispatch_tool(const AppHandle& app,
                                                         const config::AppConfig& config,
                                                         SessionState& session,
                                                         const std::string& name,
                                                         const nlohmann::json& arguments);

}  // namespace corvane::connection
