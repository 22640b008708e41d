#pragma once
// mouse_move, mouse_click and keyboard_type on top of the input back-end.
// Each call blocks (it opens its own input connection and may pause between
// events); the dispatcher runs it on the blocking pool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/cancel_flag.hpp"
#include "platform/input_source.hpp"
#include "tools/tool_outcome.hpp"

namespace corvane::tools {

// The pause between the two clicks of a double click, and after typing so the
// last key reaches its window before the next request.
inline constexpr std::chrono::milliseconds kDoubleClickGap{50};
inline constexpr std::chrono::milliseconds kAfterTypingPause{2};

// The longest text keyboard_type accepts, in characters. Typing is slow (a
// character not on the keyboard needs a key bound to it first), so a longer
// text would hold the connection for minutes.
inline constexpr std::size_t kMaxTypedCharacters = 10000;

// Time as the input tools see it; tests replace it to record the pauses.
struct InputClock {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;

  static const InputClock& real();
};

ToolOutcome mouse_move(platform::InputSource& input, std::int32_t x, std::int32_t y);
ToolOutcome mouse_click(platform::InputSource& input, const std::string& button, bool double_click);
// Stops between two pieces of the text once `stop` is raised.
ToolOutcome keyboard_type(platform::InputSource& input, const std::string& text,
                          const CancelFlag& stop = CancelFlag{});

ToolOutcome mouse_click(platform::InputSource& input, const std::string& button, bool double_click,
                        const InputClock& clock);
ToolOutcome keyboard_type(platform::InputSource& input, const std::string& text,
                          const InputClock& clock, const CancelFlag& stop = CancelFlag{});

}  // namespace corvane::tools
