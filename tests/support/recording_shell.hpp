#pragma once
// A desktop shell that records every event and tooltip, for assertions.

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "core/desktop_shell.hpp"

namespace corvane::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingShell final : public DesktopShell {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
  }
  void set_tray_tooltip(const std::string& text) override {
    std::lock_guard lock(mutex_);
    tooltips_.push_back(text);
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<RecordedEvent> events_named(const std::string& name) const {
    std::vector<RecordedEvent> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> tooltips() const {
    std::lock_guard lock(mutex_);
    return tooltips_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    tooltips_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> tooltips_;
};

}  // namespace corvane::testing
