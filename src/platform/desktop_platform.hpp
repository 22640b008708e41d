#pragma once

#include "platform/platform.hpp"

namespace corvane::platform {

// The platform of this session (see backend_choice.hpp), with one line on
// standard error that says which back-end serves it; unavailable_platform()
// when none can. Defined in corvane_platform_desktop.
Platform make_desktop_platform();

}  // namespace corvane::platform
