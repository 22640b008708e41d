#pragma once
// A private headless GNOME session for the tests: its own session bus
// (dbus-run-session), runtime directory, PipeWire with WirePlumber and
// mutter with virtual monitors (laid out left to right, the first primary),
// all in one process group that ends with the object.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {

class HeadlessGnome {
 public:
  // nullptr, with the reason in `why`, when the session does not come up.
  static std::unique_ptr<HeadlessGnome> start(std::string& why,
                                              const std::vector<std::string>& monitors = {
                                                  "1280x800"});

  const std::string& bus_address() const { return bus_address_; }
  std::string wayland_socket() const { return (runtime_dir() / "wayland-0").string(); }
  std::filesystem::path runtime_dir() const { return dir_.path() / "runtime"; }
  // What a client of the session needs in its environment.
  std::vector<std::string> client_environment() const;

 private:
  HeadlessGnome() = default;
  std::vector<std::string> session_environment() const;

  TempDir dir_;
  std::unique_ptr<ChildProcess> session_;
  std::string bus_address_;
};

}  // namespace corvane::testing
