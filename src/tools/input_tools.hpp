#pragma once
// mouse_move, mouse_click and keyboard_type on top of the input back-end.
// Each call blocks (it opens its own input connection and may pause between
// events); the dispatcher runs it on the blocking pool.

#include <cstdint>
#include <string>

#include "platform/input_source.hpp"
#include "tools/tool_outcome.hpp"

namespace corvane::tools {

ToolOutcome mouse_move(platform::InputSource& input, std::int32_t x, std::int32_t y);
ToolOutcome mouse_click(platform::InputSource& input, const std::string& button, bool double_click);
ToolOutcome keyboard_type(platform::InputSource& input, const std::string& text);

}  // namespace corvane::tools
