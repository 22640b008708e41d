#pragma once
// Displays and input of a wlroots compositor (sway and its kin): outputs
// through xdg-output, screencopy capture, virtual pointer and keyboard; one
// connection kept for the process's life.

#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace corvane::platform {

// Connects to the compositor that WAYLAND_DISPLAY names; nothing, and `why`
// says what is missing, when there is none or it cannot capture the screen.
std::optional<Platform> make_wlroots_platform(std::string& why);

}  // namespace corvane::platform
