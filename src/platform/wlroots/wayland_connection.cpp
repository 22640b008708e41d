#include "platform/wlroots/wayland_connection.hpp"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace corvane::platform::wlroots {
namespace {

template <class Proxy>
Proxy* bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface,
            std::uint32_t offered, std::uint32_t wanted) {
  return static_cast<Proxy*>(
      wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

void output_geometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                     std::int32_t, const char*, const char*, std::int32_t transform) {
  // 90 and 270 degrees, flipped or not, turn the mode's width into the height.
  static_cast<Output*>(data)->sideways = (transform & 1) != 0;
}

void output_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                 std::int32_t height, std::int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* output = static_cast<Output*>(data);
  output->mode_width = width;
  output->mode_height = height;
}

void output_done(void*, wl_output*) {}
void output_scale(void*, wl_output*, std::int32_t) {}
void output_text(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener = {output_geometry, output_mode, output_done,
                                            output_scale,    output_text, output_text};

void xdg_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* output = static_cast<Output*>(data);
  output->x = x;
  output->y = y;
}

void xdg_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* output = static_cast<Output*>(data);
  output->width = width;
  output->height = height;
}

void xdg_done(void* data, zxdg_output_v1*) {
  static_cast<Output*>(data)->described = true;
}

void xdg_name(void*, zxdg_output_v1*, const char*) {}
void xdg_description(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kXdgOutputListener = {xdg_position, xdg_size, xdg_done, xdg_name,
                                                    xdg_description};

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
       std::uint32_t version) {
      WaylandConnection::on_global_for_listener(data, registry, name, interface, version);
    },
    [](void* data, wl_registry* registry, std::uint32_t name) {
      WaylandConnection::on_global_remove_for_listener(data, registry, name);
    }};

void destroy_output(Output& output) {
  if (output.xdg_output != nullptr) zxdg_output_v1_destroy(output.xdg_output);
  if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
    wl_output_release(output.output);
  } else {
    wl_output_destroy(output.output);
  }
}

}  // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open(std::string& why) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    why = "no Wayland compositor answers at WAYLAND_DISPLAY";
    return nullptr;
  }
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
  connection->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(connection->registry_, &kRegistryListener, connection.get());
  // The globals, then the outputs' descriptions that binding them asked for.
  if (!connection->sync() || !connection->sync()) {
    why = "the Wayland compositor did not list its globals";
    return nullptr;
  }
  if (connection->screencopy_ == nullptr) {
    why = "the Wayland compositor does not offer zwlr_screencopy_manager_v1";
    return nullptr;
  }
  if (connection->xdg_output_manager_ == nullptr) {
    why = "the Wayland compositor does not offer zxdg_output_manager_v1";
    return nullptr;
  }
  if (connection->shm_ == nullptr) {
    why = "the Wayland compositor does not offer wl_shm";
    return nullptr;
  }
  return connection;
}

WaylandConnection::~WaylandConnection() {
  for (const auto& output : outputs_) destroy_output(*output);
  if (keyboard_manager_ != nullptr) zwp_virtual_keyboard_manager_v1_destroy(keyboard_manager_);
  if (pointer_manager_ != nullptr) zwlr_virtual_pointer_manager_v1_destroy(pointer_manager_);
  if (screencopy_ != nullptr) zwlr_screencopy_manager_v1_destroy(screencopy_);
  if (xdg_output_manager_ != nullptr) zxdg_output_manager_v1_destroy(xdg_output_manager_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (shm_ != nullptr) wl_shm_destroy(shm_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

bool WaylandConnection::lost() const {
  return broken_ || wl_display_get_error(display_) != 0;
}

bool WaylandConnection::dispatch_until(const std::function<bool()>& done,
                                       std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A failed write (EPIPE) leaves libwayland's own error unset: remember it here.
  const auto broken = [this] {
    broken_ = true;
    return false;
  };
  for (;;) {
    if (wl_display_dispatch_pending(display_) < 0) return broken();
    if (done()) return true;
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) return broken();
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) return broken();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      wl_display_cancel_read(display_);
      return done();
    }
    pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      if (wl_display_read_events(display_) < 0) return broken();
    } else {
      wl_display_cancel_read(display_);
      if (ready < 0 && errno != EINTR) return broken();
    }
  }
}

bool WaylandConnection::sync(std::chrono::milliseconds limit) {
  bool answered = false;
  static const wl_callback_listener listener = {
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &listener, &answered);
  const bool ok = dispatch_until([&] { return answered; }, limit);
  wl_callback_destroy(callback);
  return ok;
}

void WaylandConnection::describe(Output& output) {
  if (xdg_output_manager_ == nullptr || output.xdg_output != nullptr) return;
  output.xdg_output = zxdg_output_manager_v1_get_xdg_output(xdg_output_manager_, output.output);
  zxdg_output_v1_add_listener(output.xdg_output, &kXdgOutputListener, &output);
}

void WaylandConnection::on_global_for_listener(void* data, wl_registry* registry,
                                               std::uint32_t name, const char* interface,
                                               std::uint32_t version) {
  auto& self = *static_cast<WaylandConnection*>(data);
  const auto is = [&](const wl_interface& wanted) {
    return std::strcmp(interface, wanted.name) == 0;
  };
  if (is(wl_output_interface)) {
    auto output = std::make_unique<Output>();
    output->global_name = name;
    output->output = bind<wl_output>(registry, name, &wl_output_interface, version, 3);
    wl_output_add_listener(output->output, &kOutputListener, output.get());
    self.describe(*output);
    self.outputs_.push_back(std::move(output));
  } else if (is(zxdg_output_manager_v1_interface)) {
    self.xdg_output_manager_ =
        bind<zxdg_output_manager_v1>(registry, name, &zxdg_output_manager_v1_interface, version, 2);
    for (const auto& output : self.outputs_) self.describe(*output);
  } else if (is(wl_shm_interface) && self.shm_ == nullptr) {
    self.shm_ = bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
  } else if (is(wl_seat_interface) && self.seat_ == nullptr) {
    self.seat_ = bind<wl_seat>(registry, name, &wl_seat_interface, version, 1);
  } else if (is(zwlr_screencopy_manager_v1_interface)) {
    self.screencopy_ = bind<zwlr_screencopy_manager_v1>(
        registry, name, &zwlr_screencopy_manager_v1_interface, version, 1);
  } else if (is(zwlr_virtual_pointer_manager_v1_interface)) {
    self.pointer_manager_ = bind<zwlr_virtual_pointer_manager_v1>(
        registry, name, &zwlr_virtual_pointer_manager_v1_interface, version, 1);
  } else if (is(zwp_virtual_keyboard_manager_v1_interface)) {
    self.keyboard_manager_ = bind<zwp_virtual_keyboard_manager_v1>(
        registry, name, &zwp_virtual_keyboard_manager_v1_interface, version, 1);
  }
}

void WaylandConnection::on_global_remove_for_listener(void* data, wl_registry*,
                                                      std::uint32_t name) {
  auto& outputs = static_cast<WaylandConnection*>(data)->outputs_;
  const auto gone = std::find_if(outputs.begin(), outputs.end(),
                                 [&](const auto& output) { return output->global_name == name; });
  if (gone == outputs.end()) return;
  destroy_output(**gone);
  outputs.erase(gone);
}

}  // namespace corvane::platform::wlroots
