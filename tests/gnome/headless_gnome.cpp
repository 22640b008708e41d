#include "headless_gnome.hpp"

#include <sys/stat.h>

#include <fstream>

#include "support/eventually.hpp"

namespace corvane::testing {
namespace {

// The bus address is written for the test once the bus is up; the helpers
// start in the background and mutter stays in the foreground. WirePlumber
// gives up when PipeWire is not listening yet, and without it no stream is
// ever linked: it starts once PipeWire's socket is there.
constexpr const char* kSessionScript =
    "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$XDG_RUNTIME_DIR/bus.tmp\" && "
    "mv \"$XDG_RUNTIME_DIR/bus.tmp\" \"$XDG_RUNTIME_DIR/bus\" && "
    "pipewire & "
    "while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ]; do sleep 0.05; done; "
    "wireplumber & "
    "exec mutter --headless --wayland --no-x11 \"$@\"";

std::string read_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

// Without the in-memory settings and the accessibility bus switched off,
// dconf and the accessibility bus would outlive the session.
std::vector<std::string> HeadlessGnome::session_environment() const {
  return {"PATH=/usr/bin:/bin", "HOME=" + (dir_.path() / "home").string(),
          "XDG_RUNTIME_DIR=" + runtime_dir().string(), "GSETTINGS_BACKEND=memory",
          "NO_AT_BRIDGE=1"};
}

std::vector<std::string> HeadlessGnome::client_environment() const {
  auto environment = session_environment();
  environment.push_back("WAYLAND_DISPLAY=wayland-0");
  return environment;
}

std::unique_ptr<HeadlessGnome> HeadlessGnome::start(std::string& why,
                                                    const std::vector<std::string>& monitors) {
  std::unique_ptr<HeadlessGnome> gnome(new HeadlessGnome());
  std::filesystem::create_directories(gnome->dir_.path() / "home");
  std::filesystem::create_directories(gnome->runtime_dir());
  chmod(gnome->runtime_dir().c_str(), 0700);
  const std::string log = (gnome->dir_.path() / "session.log").string();
  std::vector<std::string> argv{"dbus-run-session", "--", "sh", "-c", kSessionScript, "sh"};
  for (const std::string& monitor : monitors) {
    argv.push_back("--virtual-monitor");
    argv.push_back(monitor);
  }
  gnome->session_ = std::make_unique<ChildProcess>(argv, gnome->session_environment(), log, log,
                                                   ChildProcess::Group::own);
  if (!gnome->session_->started()) {
    why = "dbus-run-session did not start";
    return nullptr;
  }
  const auto bus_file = gnome->runtime_dir() / "bus";
  const bool up = eventually(
      [&] {
        return std::filesystem::exists(bus_file) &&
               std::filesystem::exists(gnome->runtime_dir() / "wayland-0") &&
               std::filesystem::exists(gnome->runtime_dir() / "pipewire-0");
      },
      std::chrono::seconds(30));
  if (!up) {
    why = "the headless session did not come up; its log: " + log;
    return nullptr;
  }
  gnome->bus_address_ = read_line(bus_file);
  return gnome;
}

}  // namespace corvane::testing
