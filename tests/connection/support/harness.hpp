#pragma once
// The core as the tests drive it: a runtime, the shared state, a shell that
// records what the core shows, and connection tasks started by hand.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "connection/connection_loop.hpp"
#include "core/app_handle.hpp"
#include "core/app_state.hpp"
#include "core/desktop_shell.hpp"
#include "core/register_device.hpp"
#include "core/runtime.hpp"
#include "core/stop_channel.hpp"
#include "support/test_service.hpp"

namespace corvane::test_support {

class RecordingShell final : public DesktopShell {
 public:
  struct Status {
    std::string word;
    std::chrono::steady_clock::time_point when;
  };

  void emit(const std::string& event, const nlohmann::json& payload) override;
  void set_tray_tooltip(const std::string& text) override;

  std::vector<std::pair<std::string, nlohmann::json>> events() const;
  std::vector<Status> statuses() const;  // the "connection-status" events
  std::vector<std::string> status_words() const;
  std::vector<std::string> tooltips() const;
  bool wait_for_status_count(std::size_t count, std::chrono::milliseconds timeout = kWait) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<Status> statuses_;
  std::vector<std::string> tooltips_;
};

// HOME points at a fresh temporary directory while this lives.
class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::optional<std::string> previous_;
  std::string path_;
};

// Standard error goes into a temporary file while this lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string text() const;

 private:
  int saved_ = -1;
  std::string path_;
};

// One run_connection spawned by the test, which keeps the stop sender.
class ConnectionRun {
 public:
  ConnectionRun(const AppHandle& app, config::AppConfig config,
                connection::ConnectionOptions options);
  void stop() { sender_->try_signal(); }
  void drop_sender() { sender_.reset(); }
  bool ended() const { return *ended_; }
  bool wait_ended(std::chrono::milliseconds timeout = kWait) const;

 private:
  std::optional<StopSender> sender_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

// A loopback port with no listener (it had one for a moment).
unsigned short unused_loopback_port();

// The JSON of a "tools/call" request.
std::string tool_call(int id, const std::string& tool, const nlohmann::json& arguments);

config::AppConfig test_config(std::string token = "test-token");

// Short pauses, so that reconnection tests take milliseconds.
connection::ConnectionOptions fast_options(std::string endpoint);

// The two registration steps run on the runtime, waited for by the test.
Result<config::AppConfig> register_new_device_now(const AppHandle& app,
                                                  config::RegistrationOptions options);
Result<config::AppConfig> register_device_now(const AppHandle& app, RegisterDeviceOptions options);

struct CoreFixture {
  explicit CoreFixture(std::optional<config::AppConfig> initial = std::nullopt);
  // Drops the stop slot's sender while the runtime still exists: the channel
  // belongs to the runtime's pool.
  ~CoreFixture();
  CoreFixture(const CoreFixture&) = delete;
  CoreFixture& operator=(const CoreFixture&) = delete;

  ScopedHome home;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::shared_ptr<AppState> state;
  Runtime runtime{2, 2};
  AppHandle app;
};

}  // namespace corvane::test_support
