#pragma once
// A running core without a desktop: the runtime, the shared state, a
// recording shell and a platform, with a way to push one request through
// handle_request and wait for the response text.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "connection/session.hpp"
#include "core/runtime.hpp"
#include "platform/platform.hpp"
#include "state/app_handle.hpp"
#include "support/recording_shell.hpp"

namespace corvane::testing {

class TestApp {
 public:
  explicit TestApp(std::optional<config::AppConfig> config = config::AppConfig{},
                   platform::Platform platform = platform::unavailable_platform());

  // The response text for one message text; nothing when it is unreadable.
  std::optional<std::string> request(const std::string& text);
  std::string request(const nlohmann::json& message);

  // A tools/call and its parsed response result.
  nlohmann::json call_tool(const std::string& name,
                           const nlohmann::json& arguments = nlohmann::json::object());
  // The text item of a tools/call, with whether it was an error.
  struct ToolText {
    bool is_error;
    std::string text;
  };
  ToolText call(const std::string& name,
                const nlohmann::json& arguments = nlohmann::json::object());

  void set_mode(const std::string& name, config::ToolAuthMode mode);

  Runtime& runtime() { return *runtime_; }
  AppHandle& app() { return app_; }
  RecordingShell& shell() { return *shell_; }
  connection::SessionState& session() { return session_; }

 private:
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<RecordingShell> shell_;
  AppHandle app_;
  connection::SessionState session_;
  int next_id_ = 1;
};

}  // namespace corvane::testing
