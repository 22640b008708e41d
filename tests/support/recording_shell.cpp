#include "support/recording_shell.hpp"

#include <algorithm>

namespace corvane::testing {

void RecordingShell::emit(const std::string& event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({event, payload});
  if (event == "connection-status" && payload.is_string()) {
    statuses_.push_back(Status{payload.get<std::string>(), std::chrono::steady_clock::now()});
  }
}

void RecordingShell::set_tray_tooltip(const std::string& text) {
  std::lock_guard lock(mutex_);
  tooltips_.push_back(text);
}

std::vector<RecordedEvent> RecordingShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingShell::events_named(const std::string& name) const {
  std::vector<RecordedEvent> out;
  for (auto& event : events()) {
    if (event.name == name) out.push_back(std::move(event));
  }
  return out;
}

std::vector<std::string> RecordingShell::tooltips() const {
  std::lock_guard lock(mutex_);
  return tooltips_;
}

std::vector<RecordingShell::Status> RecordingShell::statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

std::vector<std::string> RecordingShell::status_words() const {
  std::vector<std::string> words;
  for (const auto& status : statuses()) words.push_back(status.word);
  return words;
}

void RecordingShell::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  statuses_.clear();
  tooltips_.clear();
}

bool RecordingShell::wait_for_status_count(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
  return eventually([&] { return statuses().size() >= count; }, timeout);
}

bool RecordingShell::wait_connected(std::size_t times, std::chrono::milliseconds timeout) const {
  return eventually(
      [&] {
        const auto words = status_words();
        return static_cast<std::size_t>(std::count(words.begin(), words.end(), "connected")) >=
               times;
      },
      timeout);
}

}  // namespace corvane::testing
