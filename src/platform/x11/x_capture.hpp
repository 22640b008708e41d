#pragma once
// Reading the pixels of a root window area.

#include <X11/Xlib.h>

#include <optional>

#include "platform/display_source.hpp"

namespace corvane::platform::x11 {

struct Area {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

// Opaque blue-green-red-alpha pixels of `area`, through shared memory when
// allowed and possible, otherwise through a plain image request; nothing when
// the area is empty or the server refuses.
std::optional<CapturedImage> capture_area(Display* display, int screen, Area area, bool use_shm);

}  // namespace corvane::platform::x11
