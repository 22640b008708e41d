#pragma once
// What the tests ask the X server directly about the application's windows.
// Kept apart so that no test file sees Xlib's macros.

#include <optional>
#include <string>

namespace corvane::testing {

struct WindowBox {
  int x;  // on the root window
  int y;
  int width;
  int height;
};

// Whether the window is mapped and viewable; nothing when it does not exist.
std::optional<bool> window_viewable(const std::string& display, unsigned long window);

// The window's place on the screen and its size.
std::optional<WindowBox> window_box(const std::string& display, unsigned long window);

// Asks the window to close, as a window manager's close button does
// (WM_DELETE_WINDOW); true when the message went out.
bool request_close(const std::string& display, unsigned long window);

// Whether a system tray host owns the tray selection of screen 0.
bool tray_host_present(const std::string& display);

}  // namespace corvane::testing
