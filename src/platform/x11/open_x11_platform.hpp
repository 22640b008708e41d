#pragma once

#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace corvane::platform {

// The X11 back-end on the server named by DISPLAY; nothing (and why) when
// none can be reached.
std::optional<Platform> open_x11_platform(std::string& why);

}  // namespace corvane::platform
