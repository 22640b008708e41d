#pragma once
// A private X server (Xvfb), optionally a tray host (trayer), and the
// application on it with a temporary HOME, its page reachable through the
// DevTools protocol.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devtools_page.hpp"
#include "support/child_process.hpp"
#include "x11/xvfb_server.hpp"
#include "x_window.hpp"

namespace corvane::testing {

// Waits of the GUI tests: the web engine starts in seconds, slower under load.
inline constexpr std::chrono::seconds kGuiWait{60};

class DesktopSession {
 public:
  struct Options {
    bool tray_host = true;
    // The DevTools port the application's engine serves its page on; 0: none
    // (then page() is not available).
    unsigned short devtools_port = 0;
    // More variables for the application, NAME=value.
    std::vector<std::string> environment;
    // Words run before the X server's, the tray host's and the application's
    // own, e.g. setpriv to run them as another user.
    std::vector<std::string> command_prefix;
  };

  // Starts the X server, and the tray host when asked; check ready().
  DesktopSession(const std::filesystem::path& home, Options options);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool ready() const { return ready_; }
  const std::string& display() const { return xvfb_->display_name(); }

  // Starts `program` and, with a DevTools port, attaches to its page once
  // loaded; check app_started().
  void start_app(const std::string& program);
  bool app_started() const { return app_ && app_->started() && (page_ || !options_.devtools_port); }
  ChildProcess& app() { return *app_; }
  DevToolsPage& page() { return *page_; }
  std::string app_stderr() const;

  // The window `main` (the 380 x 560 window titled "Corvane"); 0 before it
  // was first shown (Qt creates its X window then).
  unsigned long main_window();
  bool main_window_viewable();
  // Waits until the window is shown (true) or hidden (false).
  bool wait_main_window(bool viewable, std::chrono::milliseconds timeout = kGuiWait);

  // The tray icon's window inside the tray host; 0 when none.
  unsigned long tray_icon(std::chrono::milliseconds timeout = kGuiWait);

  // xdotool with this display; its output, or nothing when it failed.
  std::optional<std::string> xdotool(const std::vector<std::string>& arguments);
  // Moves the pointer to (x, y) inside `window` and clicks `button` there.
  bool click(unsigned long window, int x, int y, int button = 1);
  // A click on the page element that matches a CSS selector (the window
  // must be shown).
  bool click_element(const std::string& selector);
  // Visible windows titled exactly `title`.
  std::vector<unsigned long> visible_windows(const std::string& title);

  // A PNG of `window` at `path` (ImageMagick's import).
  bool screenshot(unsigned long window, const std::filesystem::path& path);

 private:
  std::vector<std::string> environment() const;
  std::vector<std::string> prefixed(std::vector<std::string> command) const;

  std::filesystem::path home_;
  Options options_;
  std::unique_ptr<XvfbServer> xvfb_;
  std::unique_ptr<ChildProcess> trayer_;
  std::unique_ptr<ChildProcess> app_;
  std::unique_ptr<DevToolsPage> page_;
  unsigned long main_window_ = 0;
  bool ready_ = false;
};

}  // namespace corvane::testing
