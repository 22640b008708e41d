#include "sway_session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/eventually.hpp"
#include "support/other_account.hpp"

namespace corvane::testing {
namespace {

// Floating test windows at (100, 100) without borders, so that a window's
// pixel (x, y) is the output's (100 + x, 100 + y).
constexpr const char* kConfig = R"(output HEADLESS-1 mode 1280x800 position 0 0
default_border none
default_floating_border none
focus_follows_mouse no
for_window [app_id="corvane-test"] floating enable, move absolute position 100 100
)";

// The socket named `prefix`* in the folder, or nothing yet.
std::optional<std::filesystem::path> socket_in(const std::filesystem::path& folder,
                                               const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && entry.is_socket(error)) return entry.path();
  }
  return std::nullopt;
}

}  // namespace

bool SwaySession::sway_installed() {
  return ::access("/usr/bin/sway", X_OK) == 0 && ::access("/usr/bin/swaymsg", X_OK) == 0;
}

std::unique_ptr<SwaySession> SwaySession::start(std::string& why) {
  const auto account = other_account("nobody");
  if (!account) {
    why = "there is no account 'nobody' to run sway as";
    return nullptr;
  }
  std::unique_ptr<SwaySession> session(new SwaySession());
  const std::filesystem::path& folder = session->folder_.path();
  session->runtime_dir_ = folder / "runtime";
  std::filesystem::create_directory(session->runtime_dir_);
  std::ofstream(folder / "sway.conf") << kConfig;
  if (!give(folder, *account) || ::chmod(session->runtime_dir_.c_str(), 0700) != 0 ||
      ::chmod(folder.c_str(), 0755) != 0) {
    why = "the runtime folder cannot be given to 'nobody'";
    return nullptr;
  }

  std::vector<std::string> argv = account->command_prefix;
  argv.insert(argv.end(), {"/usr/bin/sway", "-c", (folder / "sway.conf").string()});
  session->sway_ = std::make_unique<ChildProcess>(
      argv,
      std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + folder.string(),
                               "XDG_RUNTIME_DIR=" + session->runtime_dir_.string(),
                               "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                               "WLR_RENDERER=pixman"},
      "", (folder / "sway.log").string());
  if (!session->sway_->started()) {
    why = "sway did not start";
    return nullptr;
  }
  std::optional<std::filesystem::path> display, ipc;
  const bool up = eventually([&] {
    display = socket_in(session->runtime_dir_, "wayland-");
    ipc = socket_in(session->runtime_dir_, "sway-ipc.");
    return (display && ipc) || !session->sway_->running();
  });
  if (!up || !display || !ipc) {
    why = "sway did not open its sockets; its log is in " + (folder / "sway.log").string();
    return nullptr;
  }
  session->wayland_display_ = display->string();
  session->ipc_socket_ = ipc->string();
  // The output is configured once sway answers its IPC.
  if (!eventually([&] { return session->swaymsg({"-t", "get_outputs"}).has_value(); })) {
    why = "sway does not answer on its IPC socket";
    return nullptr;
  }
  return session;
}

std::optional<std::string> SwaySession::swaymsg(const std::vector<std::string>& words) const {
  std::vector<std::string> argv = {"/usr/bin/swaymsg", "-s", ipc_socket_};
  argv.insert(argv.end(), words.begin(), words.end());
  return run_tool(argv, {"PATH=/usr/bin:/bin"});
}

std::vector<std::string> SwaySession::client_environment() const {
  return {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime_dir_.string(),
          "WAYLAND_DISPLAY=" + wayland_display_};
}

}  // namespace corvane::testing
