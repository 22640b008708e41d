#pragma once
// screenshot and get_screen_info on top of the display back-end.

#include "platform/display_source.hpp"
#include "tools/tool_outcome.hpp"

namespace corvane::tools {

// The main display as "data:image/png;base64,...".
ToolOutcome screenshot(platform::DisplaySource& displays);

// The indented JSON array describing every active display.
ToolOutcome get_screen_info(platform::DisplaySource& displays);

}  // namespace corvane::tools
