#pragma once
// The desktop shell as the executable sees it: the Qt application, the window
// `main` with the page, the tray icon and the bridge between page and core.
// This header is free of Qt; everything Qt lives behind it.

#include <functional>
#include <memory>

#include "commands/url_opener.hpp"
#include "state/app_handle.hpp"
#include "state/desktop_shell.hpp"

namespace corvane::shell {

class DesktopApp {
 public:
  // Whether there is a display to show the window and the tray on: X11 named
  // by DISPLAY, a Wayland compositor named by WAYLAND_DISPLAY, or a Qt
  // platform the user chose with QT_QPA_PLATFORM.
  static bool display_named();

  // Applies the web engine's settings, registers the page's URL scheme and
  // creates the Qt application, in that order. Call once, on the main thread,
  // before any other thread that touches Qt exists. Throws when the display
  // cannot be reached.
  DesktopApp();
  ~DesktopApp();
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // The core's view of the shell (events to the page, the tray tooltip) and
  // the opener for open_url. Both may be used from any thread.
  std::shared_ptr<DesktopShell> desktop_shell() const;
  std::shared_ptr<commands::UrlOpener> url_opener() const;

  // Creates the window `main`, hidden and centred, and starts loading the
  // page; the page's commands go to the dispatcher with `app`.
  void create_window(const AppHandle& app);

  // The tray icon and its menu. Without a tray host the window is shown at
  // once and one line on standard error says why.
  void setup_tray();

  // Runs the event loop; `setup` runs first thing inside it. Returns the exit
  // code once the loop has ended.
  int exec(std::function<void()> setup);

  // Ends the event loop with exit code 0. Safe from any thread.
  void request_exit();

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace corvane::shell
