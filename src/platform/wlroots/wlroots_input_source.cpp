#include "platform/wlroots/wlroots_input_source.hpp"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/wlroots/compositor_link.hpp"
#include "platform/wlroots/outputs_layout.hpp"
#include "platform/wlroots/text_keymap.hpp"
#include "platform/wlroots/wayland_connection.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace corvane::platform::wlroots {

// The virtual devices and what this source last did with them; used under
// the link's lock.
struct WlrootsInputSource::Devices {
  std::shared_ptr<WaylandConnection> connection;  // theirs, alive until they are gone
  zwlr_virtual_pointer_v1* pointer = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  std::optional<Point> position;  // unset until the first move: the main output's centre
  HeldButtons held;
  bool middle_held = false;

  ~Devices() {
    if (pointer != nullptr) zwlr_virtual_pointer_v1_destroy(pointer);
    if (keyboard != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard);
  }
};

namespace {

using Devices = WlrootsInputSource::Devices;

constexpr std::size_t kKeysBetweenSyncs = 64;

std::uint32_t now_ms() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint32_t button_code(MouseButton button) {
  switch (button) {
    case MouseButton::right:
      return BTN_RIGHT;
    case MouseButton::middle:
      return BTN_MIDDLE;
    case MouseButton::left:
      break;
  }
  return BTN_LEFT;
}

// On [0, extent]: the compositor maps position / extent onto the outputs' bounding box.
std::uint32_t to_extent(double value, double extent) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint32_t>(std::clamp(std::floor(value), 0.0, extent));
}

// The keymap as a file the compositor maps; -1 when it cannot be made.
int keymap_file(const std::string& keymap) {
  const int fd = ::memfd_create("corvane-keymap", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const std::size_t size = keymap.size() + 1;  // with its terminating NUL
  if (::write(fd, keymap.c_str(), size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class WlrootsInputConnection final : public InputConnection {
 public:
  WlrootsInputConnection(std::shared_ptr<CompositorLink> link, std::shared_ptr<Devices> devices)
      : link_(std::move(link)),
        devices_(std::move(devices)),
        connection_(devices_->connection.get()) {}

  WlrootsInputConnection(const WlrootsInputConnection&) = delete;
  WlrootsInputConnection& operator=(const WlrootsInputConnection&) = delete;

  ~WlrootsInputConnection() override {
    const std::lock_guard lock(link_->mutex());
    for (const MouseButton button : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
      if (pressed_here(button)) send_button(button, false);
    }
    connection_->sync();
    devices_.reset();  // the last owner destroys them, under the lock
  }

  Result<Point> pointer_position() override {
    const std::lock_guard lock(link_->mutex());
    if (connection_->lost()) return lost_error();
    if (devices_->position) return *devices_->position;
    const auto layout = layout_of(connection_->outputs());
    if (!layout) return Error{"the compositor lists no outputs"};
    return Point{std::floor(layout->main.width / 2), std::floor(layout->main.height / 2)};
  }

  Result<HeldButtons> held_buttons() override {
    const std::lock_guard lock(link_->mutex());
    if (connection_->lost()) return lost_error();
    return devices_->held;
  }

  // Nothing tells a Wayland client the user's setting.
  std::chrono::milliseconds double_click_interval() override {
    return std::chrono::milliseconds(400);
  }

  // Pressed where the pointer is; clients count clicks themselves.
  bool post_mouse(MouseEventType type, MouseButton button, Point at, std::int64_t) override {
    const std::lock_guard lock(link_->mutex());
    if (connection_->lost()) return false;
    switch (type) {
      case MouseEventType::moved:
      case MouseEventType::left_dragged:
      case MouseEventType::right_dragged:
        if (!move_to(at)) return false;
        break;
      case MouseEventType::button_down:
      case MouseEventType::button_up:
        send_button(button, type == MouseEventType::button_down);
        break;
    }
    return connection_->sync();
  }

  bool post_text(std::u32string_view text) override {
    const auto maps = keymaps_for(text);
    if (!maps) return false;
    const std::lock_guard lock(link_->mutex());
    if (connection_->lost()) return false;
    for (const TextKeymap& map : *maps) {
      if (!type(map)) return false;
    }
    return true;
  }

  bool press_key(ControlKey key) override {
    const char32_t character = key == ControlKey::tab ? U'\t' : U'\n';
    return post_text(std::u32string_view(&character, 1));
  }

 private:
  static Error lost_error() {
    return Error{"the pointer cannot be read: the connection to the compositor is lost"};
  }

  bool move_to(Point at) {
    const auto layout = layout_of(connection_->outputs());
    if (!layout) return false;
    const Box& bounds = layout->bounds;
    const std::uint32_t x = to_extent(at.x + layout->main.x - bounds.x, bounds.width);
    const std::uint32_t y = to_extent(at.y + layout->main.y - bounds.y, bounds.height);
    zwlr_virtual_pointer_v1_motion_absolute(devices_->pointer, now_ms(), x, y,
                                            static_cast<std::uint32_t>(bounds.width),
                                            static_cast<std::uint32_t>(bounds.height));
    zwlr_virtual_pointer_v1_frame(devices_->pointer);
    devices_->position = Point{x + bounds.x - layout->main.x, y + bounds.y - layout->main.y};
    return true;
  }

  bool& held_flag(MouseButton button) {
    switch (button) {
      case MouseButton::right:
        return devices_->held.right;
      case MouseButton::middle:
        return devices_->middle_held;
      case MouseButton::left:
        break;
    }
    return devices_->held.left;
  }

  bool pressed_here(MouseButton button) const {
    return pressed_here_[static_cast<std::size_t>(button)];
  }

  void send_button(MouseButton button, bool down) {
    zwlr_virtual_pointer_v1_button(
        devices_->pointer, now_ms(), button_code(button),
        down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(devices_->pointer);
    held_flag(button) = down;
    pressed_here_[static_cast<std::size_t>(button)] = down;
  }

  bool type(const TextKeymap& map) {
    const int fd = keymap_file(map.keymap);
    if (fd < 0) return false;
    // The request keeps its own copy of the descriptor.
    zwp_virtual_keyboard_v1_keymap(devices_->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(map.keymap.size() + 1));
    ::close(fd);
    std::size_t sent = 0;
    for (const std::uint32_t key : map.keys) {
      const std::uint32_t time = now_ms();
      zwp_virtual_keyboard_v1_key(devices_->keyboard, time, key, WL_KEYBOARD_KEY_STATE_PRESSED);
      zwp_virtual_keyboard_v1_key(devices_->keyboard, time, key, WL_KEYBOARD_KEY_STATE_RELEASED);
      if (++sent % kKeysBetweenSyncs == 0 && !connection_->sync()) return false;
    }
    return connection_->sync();
  }

  std::shared_ptr<CompositorLink> link_;
  std::shared_ptr<Devices> devices_;
  WaylandConnection* connection_;  // the devices'
  bool pressed_here_[3] = {false, false, false};
};

}  // namespace

WlrootsInputSource::WlrootsInputSource(std::shared_ptr<CompositorLink> link)
    : link_(std::move(link)) {}

WlrootsInputSource::~WlrootsInputSource() {
  const std::lock_guard lock(link_->mutex());
  devices_.reset();
}

std::unique_ptr<InputConnection> WlrootsInputSource::open() {
  const std::lock_guard lock(link_->mutex());
  std::string why;
  const auto connection = link_->current(why);
  if (!connection || connection->pointer_manager() == nullptr ||
      connection->keyboard_manager() == nullptr || connection->seat() == nullptr) {
    return nullptr;
  }
  if (!devices_ || devices_->connection != connection) {
    auto devices = std::make_shared<Devices>();
    devices->connection = connection;
    devices->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
        connection->pointer_manager(), connection->seat());
    devices->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
        connection->keyboard_manager(), connection->seat());
    if (!connection->sync()) return nullptr;
    devices_ = std::move(devices);
  }
  return std::make_unique<WlrootsInputConnection>(link_, devices_);
}

}  // namespace corvane::platform::wlroots
