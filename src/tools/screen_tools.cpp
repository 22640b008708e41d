#include "tools/screen_tools.hpp"

namespace corvane::tools {

ToolOutcome screenshot(platform::DisplaySource&) {
  return ToolOutcome::failure("screenshot is not available yet");
}

ToolOutcome get_screen_info(platform::DisplaySource&) {
  return ToolOutcome::failure("get_screen_info is not available yet");
}

}  // namespace corvane::tools
