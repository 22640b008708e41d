#include "tools/input_tools.hpp"

#include <thread>

#include "tools/click_counter.hpp"
#include "tools/text_pieces.hpp"

namespace corvane::tools {
namespace {

using platform::MouseButton;
using platform::MouseEventType;

ToolOutcome no_connection() {
  return ToolOutcome::failure("no connection could be established: (failed creating event source)");
}

ToolOutcome simulation_failed(const char* reason) {
  return ToolOutcome::failure(std::string("simulating input failed: (") + reason + ")");
}

constexpr const char* kMoveFailed = "failed creating event to move the mouse";
constexpr const char* kButtonFailed = "failed creating event to enter mouse button";
constexpr const char* kTextFailed = "failed creating event to enter the text";

// Exact, case-sensitive names; everything else is the left button.
MouseButton button_named(const std::string& name) {
  if (name == "right") return MouseButton::right;
  if (name == "middle") return MouseButton::middle;
  return MouseButton::left;
}

}  // namespace

const InputClock& InputClock::real() {
  static const InputClock clock{
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      [] { return std::chrono::steady_clock::now(); }};
  return clock;
}

ToolOutcome mouse_move(platform::InputSource& input, std::int32_t x, std::int32_t y) {
  const auto connection = input.open();
  if (!connection) return no_connection();

  // Unreadable buttons mean the connection is gone: the move would fail too.
  const auto held = connection->held_buttons();
  if (!held) return simulation_failed(kMoveFailed);
  MouseEventType type = MouseEventType::moved;
  MouseButton button = MouseButton::left;
  if (held.value().left) {
    type = MouseEventType::left_dragged;
  } else if (held.value().right) {
    type = MouseEventType::right_dragged;
    button = MouseButton::right;
  }
  const platform::Point target{static_cast<double>(x), static_cast<double>(y)};
  if (!connection->post_mouse(type, button, target, 0)) return simulation_failed(kMoveFailed);
  return ToolOutcome::success("Moved mouse to (" + std::to_string(x) + ", " + std::to_string(y) +
                              ")");
}

ToolOutcome mouse_click(platform::InputSource& input, const std::string& button,
                        bool double_click) {
  return mouse_click(input, button, double_click, InputClock::real());
}

ToolOutcome mouse_click(platform::InputSource& input, const std::string& button, bool double_click,
                        const InputClock& clock) {
  const auto connection = input.open();
  if (!connection) return no_connection();

  const MouseButton which = button_named(button);
  ClickCounter counter(connection->double_click_interval());
  const auto click = [&] {
    const auto at = connection->pointer_position();
    if (!at) return false;
    const std::int64_t count = counter.press(which, clock.now());
    return connection->post_mouse(MouseEventType::button_down, which, at.value(), count) &&
           connection->post_mouse(MouseEventType::button_up, which, at.value(), count);
  };

  if (!click()) return simulation_failed(kButtonFailed);
  if (double_click) {
    clock.sleep(kDoubleClickGap);
    if (!click()) return simulation_failed(kButtonFailed);
  }
  return ToolOutcome::success("Clicked " + button);
}

ToolOutcome keyboard_type(platform::InputSource& input, const std::string& text,
                          const CancelFlag& stop) {
  return keyboard_type(input, text, InputClock::real(), stop);
}

ToolOutcome keyboard_type(platform::InputSource& input, const std::string& text,
                          const InputClock& clock, const CancelFlag& stop) {
  const std::u32string code_points = decode_code_points(text);
  if (code_points.size() > kMaxTypedCharacters) {
    return ToolOutcome::failure("text too long: " + std::to_string(code_points.size()) +
                                " characters, keyboard_type types at most " +
                                std::to_string(kMaxTypedCharacters));
  }
  const auto connection = input.open();
  if (!connection) return no_connection();
  if (code_points.empty()) return ToolOutcome::success("Typed 0 chars");

  std::size_t typed = 0;
  for (const TextPiece& piece : split_for_typing(code_points)) {
    if (stop.cancelled()) {
      return ToolOutcome::failure("typing stopped after " + std::to_string(typed) + " of " +
                                  std::to_string(code_points.size()) +
                                  " chars: the connection ended");
    }
    typed += piece.leading_keys.size() + piece.text.size();
    for (const platform::ControlKey key : piece.leading_keys) {
      if (!connection->press_key(key)) return simulation_failed(kTextFailed);
    }
    if (!piece.text.empty() && !connection->post_text(piece.text)) {
      return simulation_failed(kTextFailed);
    }
  }
  clock.sleep(kAfterTypingPause);
  return ToolOutcome::success("Typed " + std::to_string(code_points.size()) + " chars");
}

}  // namespace corvane::tools
