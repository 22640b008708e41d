#pragma once
// A desktop shell that records every event and tooltip, for assertions, and
// lets a test wait for the connection statuses it shows.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "state/desktop_shell.hpp"
#include "support/eventually.hpp"

namespace corvane::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingShell final : public DesktopShell {
 public:
  struct Status {
    std::string word;
    std::chrono::steady_clock::time_point when;
  };

  void emit(const std::string& event, const nlohmann::json& payload) override;
  void set_tray_tooltip(const std::string& text) override;

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(const std::string& name) const;
  std::vector<std::string> tooltips() const;
  std::vector<Status> statuses() const;  // the "connection-status" events
  std::vector<std::string> status_words() const;
  void clear();

  bool wait_for_status_count(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
  // Until "connected" has been shown `times` times: the agent's side of the
  // handshake is done too (a stop before that aborts it, without a Close frame).
  bool wait_connected(std::size_t times = 1, std::chrono::milliseconds timeout = kWait) const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::vector<Status> statuses_;
  std::vector<std::string> tooltips_;
};

}  // namespace corvane::testing
