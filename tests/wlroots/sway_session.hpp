#pragma once
// A private headless sway for one test, run as an unprivileged account
// (sway refuses root) in a runtime folder of its own, with one 1280 x 800
// output; ended by its process group when the object goes away.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {

class SwaySession {
 public:
  // nullptr and `why` set when sway or the account is missing or sway does not come up.
  static std::unique_ptr<SwaySession> start(std::string& why);
  static bool sway_installed();

  // The compositor's socket, absolute: a WAYLAND_DISPLAY for any process.
  const std::string& wayland_display() const { return wayland_display_; }
  const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  pid_t pid() const { return sway_->pid(); }

  // Ends sway now (for tests of a compositor that goes away).
  void stop() { sway_.reset(); }

  // Runs swaymsg with these words against this sway; its output, or nothing.
  std::optional<std::string> swaymsg(const std::vector<std::string>& words) const;
  // The environment a client of this sway needs.
  std::vector<std::string> client_environment() const;

 private:
  SwaySession() = default;

  TempDir folder_;
  std::filesystem::path runtime_dir_;
  std::string wayland_display_;
  std::string ipc_socket_;
  std::unique_ptr<ChildProcess> sway_;
};

}  // namespace corvane::testing
