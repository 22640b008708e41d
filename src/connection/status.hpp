#pragma once
// What the page and the tray learn: connection status, tool calls, consents.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace corvane {
class AppHandle;
}

namespace corvane::connection {

// Sends "connection-status" and then sets the tray tooltip. Never fails.
void emit_status(const AppHandle& app, std::string_view status);

// The tray tooltip for a status word.
std::string status_tooltip(std::string_view status);

// The one-line summary of a tool call, from the request alone.
std::string summarize_args(std::string_view tool, const nlohmann::json& arguments);

// RFC 3339 in UTC with "+00:00" and a 3/6/9-digit fraction only when non-zero.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

}  // namespace corvane::connection
