#include "connection/session.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "state/app_handle.hpp"

namespace corvane::connection {
namespace {

using config::ToolAuthMode;

// Names that "enable_tool" accepts; only the first three are advertised.
constexpr std::array<std::string_view, 7> kEnableable = {
    "write_file",  "shell_exec",    "desktop_control", "mouse_move",
    "mouse_click", "keyboard_type", "keyboard_press"};

std::string in_quotes(std::string_view name) {
  return "'" + std::string(name) + "'";
}

}  // namespace

bool SessionState::is_enabled(std::string_view name, const config::AppConfig& config) const {
  switch (config.auth_mode(name)) {
    case ToolAuthMode::pre_authorized:
      return true;
    case ToolAuthMode::disabled:
      return false;
    case ToolAuthMode::require_enable:
      break;
  }
  return std::find(enabled_.begin(), enabled_.end(), name) != enabled_.end();
}

void SessionState::consent(std::string_view name) {
  if (std::find(enabled_.begin(), enabled_.end(), name) == enabled_.end()) {
    enabled_.emplace_back(name);
  }
}

void SessionState::revoke(std::string_view name) {
  std::erase(enabled_, name);
}

std::optional<std::string> gate_tool(const config::AppConfig& config, const SessionState& session,
                                     std::string_view name) {
  if (session.is_enabled(name, config)) return std::nullopt;
  return in_quotes(name) +
         " is not enabled for this session. Ask the AI to call enable_tool first.";
}

tools::ToolOutcome enable_tool(const AppHandle& app, const config::AppConfig& config,
                               SessionState& session, const std::string& name) {
  if (std::find(kEnableable.begin(), kEnableable.end(), name) == kEnableable.end()) {
    return tools::ToolOutcome::failure(in_quotes(name) + " is not a tool that needs enabling");
  }
  if (config.auth_mode(name) == ToolAuthMode::disabled) {
    return tools::ToolOutcome::failure(in_quotes(name) +
                                       " is disabled. The user has turned it off in settings.");
  }
  if (session.is_enabled(name, config)) {
    return tools::ToolOutcome::success(in_quotes(name) + " is already enabled for this session.");
  }
  session.consent(name);
  app.emit("tool-enabled", nlohmann::json{{"tool", name}});
  return tools::ToolOutcome::success(in_quotes(name) + " has been enabled for this session.");
}

tools::ToolOutcome disable_tool(SessionState& session, const std::string& name) {
  session.revoke(name);
  return tools::ToolOutcome::success(in_quotes(name) + " disabled for this session.");
}

}  // namespace corvane::connection
