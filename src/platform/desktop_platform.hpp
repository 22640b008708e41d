#pragma once

#include "platform/platform.hpp"

namespace corvane::platform {

// The platform of this session: X11 when the server named by DISPLAY can be
// reached, otherwise unavailable_platform(). Defined in corvane_platform_x11.
Platform make_desktop_platform();

}  // namespace corvane::platform
