#pragma once
// The one shared state: the configuration slot and the stop slot, each behind
// its own lock. No code holds both locks; where both are needed the stop slot
// comes first.

#include <mutex>
#include <optional>
#include <utility>

#include "config/app_config.hpp"
#include "core/stop_channel.hpp"

namespace corvane {

class AppState {
 public:
  explicit AppState(std::optional<config::AppConfig> initial) : config_(std::move(initial)) {}

  // A copy of the configuration; absent when this computer is not registered.
  std::optional<config::AppConfig> config() const {
    std::lock_guard lock(config_mutex_);
    return config_;
  }

  void set_config(config::AppConfig config) {
    std::lock_guard lock(config_mutex_);
    config_ = std::move(config);
  }

  // Runs fn(std::optional<AppConfig>&) under the configuration lock, for
  // changes that must be saved before anyone else sees the slot.
  template <class F>
  decltype(auto) with_config(F&& fn) {
    std::lock_guard lock(config_mutex_);
    return std::forward<F>(fn)(config_);
  }

  // Puts a new sending end into the stop slot and hands back the old one.
  std::optional<StopSender> replace_stop_sender(std::optional<StopSender> sender) {
    std::lock_guard lock(stop_mutex_);
    std::swap(stop_sender_, sender);
    return sender;
  }

 private:
  mutable std::mutex config_mutex_;
  std::optional<config::AppConfig> config_;
  std::mutex stop_mutex_;
  std::optional<StopSender> stop_sender_;
};

}  // namespace corvane
