#pragma once
// The consents given during one WebSocket connection, and the gate that the
// dispatcher asks before a sensitive tool runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "core/cancel_flag.hpp"
#include "tools/tool_outcome.hpp"

namespace corvane {
class AppHandle;
}

namespace corvane::connection {

class SessionState {
 public:
  // Passes when the mode is pre_authorized, or require_enable and consented.
  bool is_enabled(std::string_view name, const config::AppConfig& config) const;
  void consent(std::string_view name);
  void revoke(std::string_view name);
  const std::vector<std::string>& enabled() const { return enabled_; }

  // Raised by the connection loop when the connection ends, so that work
  // still running for it (typing a long text) stops instead of going on.
  const CancelFlag& ended() const { return ended_; }
  void end() { ended_.cancel(); }

 private:
  std::vector<std::string> enabled_;  // in order of first enabling, no duplicates
  CancelFlag ended_;
};

// Nothing on success; the refusal text otherwise.
std::optional<std::string> gate_tool(const config::AppConfig& config, const SessionState& session,
                                     std::string_view name);

tools::ToolOutcome enable_tool(const AppHandle& app, const config::AppConfig& config,
                               SessionState& session, const std::string& name);
tools::ToolOutcome disable_tool(SessionState& session, const std::string& name);

}  // namespace corvane::connection
