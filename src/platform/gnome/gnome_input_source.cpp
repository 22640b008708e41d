#include "platform/gnome/gnome_input_source.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/gnome/compositor_keymap.hpp"
#include "platform/gnome/desktop_settings.hpp"

namespace corvane::platform::gnome {
namespace {

constexpr std::int32_t kButtonLeft = 0x110;  // the kernel's BTN_LEFT
constexpr std::int32_t kButtonRight = 0x111;
constexpr std::int32_t kButtonMiddle = 0x112;
constexpr std::uint32_t kReturn = 0xff0d;
constexpr std::uint32_t kTab = 0xff09;
constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kLowerV = 0x76;
constexpr std::chrono::milliseconds kKeymapRead{2000};

std::int32_t button_code(MouseButton button) {
  switch (button) {
    case MouseButton::right:
      return kButtonRight;
    case MouseButton::middle:
      return kButtonMiddle;
    case MouseButton::left:
      break;
  }
  return kButtonLeft;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    char buffer[8];
    const int n = xkb_keysym_to_utf8(xkb_utf32_to_keysym(c), buffer, sizeof(buffer));
    if (n > 1) out.append(buffer, static_cast<std::size_t>(n - 1));
  }
  return out;
}

class GnomeInputConnection final : public InputConnection {
 public:
  GnomeInputConnection(std::shared_ptr<GnomeDesktop> desktop,
                       std::shared_ptr<MutterSession> session, KeysymSet keysyms,
                       std::shared_ptr<std::mutex> pointer_mutex,
                       std::shared_ptr<PointerState> pointer)
      : desktop_(std::move(desktop)),
        session_(std::move(session)),
        keysyms_(std::move(keysyms)),
        pointer_mutex_(std::move(pointer_mutex)),
        pointer_(std::move(pointer)) {}

  Result<Point> pointer_position() override {
    const std::lock_guard lock(*pointer_mutex_);
    if (!pointer_->known) {
      // Where the session's warm-up left it: the main display's centre.
      const LogicalMonitor& main = session_->monitors().front().monitor;
      return Point{main.width / 2, main.height / 2};
    }
    return pointer_->position;
  }

  Result<HeldButtons> held_buttons() override {
    const std::lock_guard lock(*pointer_mutex_);
    return pointer_->held;
  }

  std::chrono::milliseconds double_click_interval() override { return double_click_setting(); }

  bool post_mouse(MouseEventType type, MouseButton button, Point at, std::int64_t) override {
    wait_for_devices();
    switch (type) {
      case MouseEventType::moved:
      case MouseEventType::left_dragged:
      case MouseEventType::right_dragged:
        return move_to(at);
      case MouseEventType::button_down:
      case MouseEventType::button_up:
        break;
    }
    // Pressed where the pointer is; clients count clicks themselves.
    const bool down = type == MouseEventType::button_down;
    if (!session_->button(button_code(button), down)) return false;
    const std::lock_guard lock(*pointer_mutex_);
    if (button == MouseButton::left) pointer_->held.left = down;
    if (button == MouseButton::right) pointer_->held.right = down;
    return true;
  }

  bool post_text(std::u32string_view text) override {
    wait_for_devices();
    std::size_t start = 0;
    while (start < text.size()) {
      const bool typable = can_type(text[start]);
      std::size_t end = start;
      while (end < text.size() && can_type(text[end]) == typable) ++end;
      const auto run = text.substr(start, end - start);
      if (!(typable ? type_keys(run) : paste(run))) return false;
      start = end;
    }
    return true;
  }

  bool press_key(ControlKey key) override {
    wait_for_devices();
    return tap(key == ControlKey::tab ? kTab : kReturn);
  }

 private:
  void wait_for_devices() {
    const auto ready = session_->devices_ready();
    if (std::chrono::steady_clock::now() < ready) std::this_thread::sleep_until(ready);
  }

  bool can_type(char32_t c) const { return keysyms_.count(xkb_utf32_to_keysym(c)) != 0; }

  bool tap(std::uint32_t keysym) {
    const bool pressed = session_->keysym(keysym, true);
    // Released even when the press failed: nothing stays held.
    const bool released = session_->keysym(keysym, false);
    return pressed && released;
  }

  bool type_keys(std::u32string_view run) {
    for (const char32_t c : run) {
      if (!tap(xkb_utf32_to_keysym(c))) return false;
    }
    return true;
  }

  bool paste(std::u32string_view run) {
    const auto pasted = session_->clipboard().paste(to_utf8(run), [this] {
      const bool control = session_->keysym(kControlL, true);
      const bool v = control && tap(kLowerV);
      return session_->keysym(kControlL, false) && v;
    });
    return pasted.ok();
  }

  // A point in global points to the pixels of the monitor's stream; a point
  // off every monitor goes to the nearest edge of the main one.
  bool move_to(Point at) {
    auto& monitors = session_->monitors();
    const LogicalMonitor& main = monitors.front().monitor;
    const double x = at.x + main.x, y = at.y + main.y;
    const RecordedMonitor* target = &monitors.front();
    for (const RecordedMonitor& m : monitors) {
      const LogicalMonitor& l = m.monitor;
      if (x >= l.x && x < l.x + l.width && y >= l.y && y < l.y + l.height) {
        target = &m;
        break;
      }
    }
    const LogicalMonitor& l = target->monitor;
    const double scale = l.width > 0 ? l.pixel_width / l.width : 1.0;
    const double px = std::clamp((x - l.x) * scale, 0.0, l.pixel_width - 1.0);
    const double py = std::clamp((y - l.y) * scale, 0.0, l.pixel_height - 1.0);
    if (std::isnan(px) || std::isnan(py)) return false;
    if (!session_->move_pointer(*target, px, py)) return false;
    const std::lock_guard lock(*pointer_mutex_);
    pointer_->position = Point{l.x + px / scale - main.x, l.y + py / scale - main.y};
    pointer_->known = true;
    return true;
  }

  // The desktop first: its bus connection must outlive the session.
  std::shared_ptr<GnomeDesktop> desktop_;
  std::shared_ptr<MutterSession> session_;
  KeysymSet keysyms_;
  std::shared_ptr<std::mutex> pointer_mutex_;
  std::shared_ptr<PointerState> pointer_;
};

}  // namespace

std::unique_ptr<InputConnection> GnomeInputSource::open() {
  auto session = desktop_->session();
  if (!session) return nullptr;
  // The keymap may have changed since the last connection.
  auto keysyms = read_typable_keysyms(desktop_->options().wayland_display, kKeymapRead);
  return std::make_unique<GnomeInputConnection>(desktop_, std::move(session.value()),
                                                keysyms ? std::move(keysyms.value()) : KeysymSet{},
                                                pointer_mutex_, pointer_);
}

}  // namespace corvane::platform::gnome
