#include "platform/x11/x11_input_source.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/x11/borrowed_keys.hpp"
#include "platform/x11/key_typer.hpp"
#include "platform/x11/keysyms.hpp"
#include "platform/x11/x_connection.hpp"
#include "platform/x11/x_errors.hpp"
#include "platform/x11/x_monitors.hpp"
#include "platform/x11/xsettings.hpp"

namespace corvane::platform::x11 {
namespace {

// Protocol coordinates are 16-bit; larger values would wrap around.
int to_protocol_coordinate(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(std::trunc(value), -32768.0, 32767.0));
}

unsigned button_number(MouseButton button) {
  switch (button) {
    case MouseButton::right:
      return 3;
    case MouseButton::middle:
      return 2;
    case MouseButton::left:
      break;
  }
  return 1;
}

class X11InputConnection final : public InputConnection {
 public:
  X11InputConnection(std::unique_ptr<XConnection> connection, const X11Options& options)
      : connection_(std::move(connection)),
        display_(connection_->display()),
        typer_(display_, options.key_binding_pause, options.keymap_settle,
               options.pause_for_clients) {
    // Points are relative to the main monitor's top-left corner.
    const auto listed = list_monitors(display_, connection_->root());
    if (const auto* monitors = std::get_if<std::vector<Monitor>>(&listed)) {
      origin_x_ = monitors->front().x;
      origin_y_ = monitors->front().y;
    }
    const auto configured =
        read_integer_setting(display_, connection_->screen(), "Net/DoubleClickTime");
    if (configured && *configured > 0)
      double_click_interval_ = std::chrono::milliseconds(*configured);
  }

  X11InputConnection(const X11InputConnection&) = delete;
  X11InputConnection& operator=(const X11InputConnection&) = delete;

  Result<Point> pointer_position() override {
    const auto pointer = query_pointer();
    if (!pointer) return Error{pointer.error()};
    return Point{static_cast<double>(pointer.value().x - origin_x_),
                 static_cast<double>(pointer.value().y - origin_y_)};
  }

  Result<HeldButtons> held_buttons() override {
    const auto pointer = query_pointer();
    if (!pointer) return Error{pointer.error()};
    const unsigned mask = pointer.value().mask;
    return HeldButtons{(mask & Button1Mask) != 0, (mask & Button3Mask) != 0};
  }

  std::chrono::milliseconds double_click_interval() override { return double_click_interval_; }

  bool post_mouse(MouseEventType type, MouseButton button, Point at, std::int64_t) override {
    ErrorTrap trap(display_);
    int sent = 0;
    switch (type) {
      case MouseEventType::moved:
      case MouseEventType::left_dragged:
      case MouseEventType::right_dragged:
        // A move with a button held is a drag to every client.
        sent = XTestFakeMotionEvent(display_, connection_->screen(),
                                    to_protocol_coordinate(at.x + origin_x_),
                                    to_protocol_coordinate(at.y + origin_y_), CurrentTime);
        break;
      case MouseEventType::button_down:
      case MouseEventType::button_up:
        // Pressed where the pointer is; clients count clicks themselves.
        sent = XTestFakeButtonEvent(display_, button_number(button),
                                    type == MouseEventType::button_down, CurrentTime);
        break;
    }
    return sent != 0 && trap.finish() == 0;
  }

  bool post_text(std::u32string_view text) override {
    std::vector<KeySym> keysyms;
    keysyms.reserve(text.size());
    for (const char32_t c : text) keysyms.push_back(keysym_for(c));
    return typer_.type(keysyms);
  }

  bool press_key(ControlKey key) override {
    const KeySym keysym = key == ControlKey::tab ? XK_Tab : XK_Return;
    return typer_.type(std::span<const KeySym>(&keysym, 1));
  }

 private:
  struct PointerState {
    int x = 0, y = 0;
    unsigned mask = 0;
  };

  Result<PointerState> query_pointer() {
    Window root = None, child = None;
    int window_x = 0, window_y = 0;
    PointerState state;
    // False also means the pointer is on another screen; its root position is valid then.
    XQueryPointer(display_, connection_->root(), &root, &child, &state.x, &state.y, &window_x,
                  &window_y, &state.mask);
    if (connection_->lost()) {
      return Error{"the pointer cannot be read: the connection to the X server is lost"};
    }
    return state;
  }

  std::unique_ptr<XConnection> connection_;
  Display* display_;
  KeyTyper typer_;  // declared after the connection: restores the map before it closes
  int origin_x_ = 0;
  int origin_y_ = 0;
  std::chrono::milliseconds double_click_interval_ = kDefaultDoubleClickInterval;
};

}  // namespace

std::unique_ptr<InputConnection> X11InputSource::open() {
  auto connection = XConnection::open(options_.display_name);
  if (!connection) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection->display(), &event_base, &error_base, &major, &minor)) {
    return nullptr;
  }
  {
    const std::lock_guard lock(mutex_);
    if (!keys_restored_) {
      restore_borrowed_keys(connection->display());
      keys_restored_ = !connection->lost();
    }
  }
  return std::make_unique<X11InputConnection>(std::move(connection), options_);
}

}  // namespace corvane::platform::x11
