#pragma once
// Synthetic mouse and keyboard input.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/result.hpp"

namespace corvane::platform {

enum class MouseButton { left, right, middle };
enum class MouseEventType { moved, left_dragged, right_dragged, button_down, button_up };
enum class ControlKey { line_feed, carriage_return, tab };

struct Point {
  double x = 0, y = 0;  // global points, top-left origin
  bool operator==(const Point&) const = default;
};

struct HeldButtons {
  bool left = false;
  bool right = false;
};

// One connection to the input facility, used by one thread at a time; every
// post returns false when the event could not be created or delivered.
// Destroying the connection releases anything it still holds down.
class InputConnection {
 public:
  virtual ~InputConnection() = default;
  // Where the pointer is and which buttons are down; an error when the
  // system cannot tell (its connection is lost).
  virtual Result<Point> pointer_position() = 0;
  virtual Result<HeldButtons> held_buttons() = 0;
  virtual std::chrono::milliseconds double_click_interval() = 0;
  virtual bool post_mouse(MouseEventType type, MouseButton button, Point at,
                          std::int64_t click_count) = 0;
  virtual bool post_text(std::u32string_view text) = 0;
  virtual bool press_key(ControlKey key) = 0;
};

class InputSource {
 public:
  virtual ~InputSource() = default;
  // A new connection, or nullptr when none can be established.
  virtual std::unique_ptr<InputConnection> open() = 0;
};

}  // namespace corvane::platform
