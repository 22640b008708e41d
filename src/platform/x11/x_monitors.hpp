#pragma once
// The monitors of an X screen as RandR describes them.

#include <X11/Xlib.h>

#include <cstdint>
#include <variant>
#include <vector>

namespace corvane::platform::x11 {

struct Monitor {
  std::uint32_t id = 0;  // the monitor's name atom: unique and stable while the server runs
  int x = 0, y = 0;      // root window coordinates
  unsigned width = 0, height = 0;
};

// The active monitors, the main one first (the primary one, or the first
// listed when none is primary), the rest in the server's order. Without
// RandR 1.5 monitors the whole screen is the one monitor, named by its root
// window. On failure the X error code.
std::variant<std::vector<Monitor>, int> list_monitors(Display* display, Window root);

}  // namespace corvane::platform::x11
