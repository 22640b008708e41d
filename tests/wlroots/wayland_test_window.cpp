// A Wayland client for the wlroots tests: one xdg-shell window of one colour
// that writes, a line each, what it receives to standard output:
//   shown                      its first frame is on screen
//   pointer / keyboard / focus the seat's devices are there, keyboard focus
//   enter X Y / motion X Y     pointer, surface coordinates
//   button CODE STATE X Y TIME evdev code, 1 pressed / 0 released, ms
//   key CODEPOINT              a key press as text (hex), with the keymap it was sent
// Usage: wayland_test_window WIDTH HEIGHT RRGGBB APP_ID

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

struct Window {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  xdg_wm_base* wm_base = nullptr;
  wl_surface* surface = nullptr;
  wl_buffer* buffer = nullptr;
  int width = 0, height = 0;
  std::uint32_t colour = 0;
  bool configured = false;
  bool closed = false;
  bool has_pointer = false, has_keyboard = false;
  std::string at = "? ?";  // where the pointer is on the surface
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

wl_buffer* paint(Window& w) {
  const int stride = w.width * 4;
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(w.height);
  const int fd = memfd_create("test-window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return nullptr;
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* pixels = static_cast<std::uint32_t*>(mapped);
  for (std::size_t i = 0; i < size / 4; ++i) pixels[i] = 0xFF000000u | w.colour;
  munmap(mapped, size);
  wl_shm_pool* pool = wl_shm_create_pool(w.shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, w.width, w.height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

const wl_callback_listener kFrameListener = {[](void*, wl_callback* callback, std::uint32_t) {
  wl_callback_destroy(callback);
  say("shown");
}};

const xdg_wm_base_listener kWmBaseListener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }};

const xdg_surface_listener kXdgSurfaceListener = {
    [](void* data, xdg_surface* surface, std::uint32_t serial) {
      auto& w = *static_cast<Window*>(data);
      xdg_surface_ack_configure(surface, serial);
      // Sway applies a move once the window has committed after its configure.
      if (w.configured) {
        wl_surface_commit(w.surface);
        return;
      }
      w.configured = true;
      w.buffer = paint(w);
      wl_surface_attach(w.surface, w.buffer, 0, 0);
      wl_surface_damage(w.surface, 0, 0, w.width, w.height);
      wl_callback_add_listener(wl_surface_frame(w.surface), &kFrameListener, nullptr);
      wl_surface_commit(w.surface);
    }};

const xdg_toplevel_listener kToplevelListener = {
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {},
    [](void* data, xdg_toplevel*) { static_cast<Window*>(data)->closed = true; },
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {}};

std::string position(wl_fixed_t x, wl_fixed_t y) {
  return std::to_string(wl_fixed_to_int(x)) + " " + std::to_string(wl_fixed_to_int(y));
}

const wl_pointer_listener kPointerListener = {
    [](void* data, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
      static_cast<Window*>(data)->at = position(x, y);
      say("enter " + position(x, y));
    },
    [](void*, wl_pointer*, std::uint32_t, wl_surface*) {},
    [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
      static_cast<Window*>(data)->at = position(x, y);
      say("motion " + position(x, y));
    },
    [](void* data, wl_pointer*, std::uint32_t, std::uint32_t time, std::uint32_t button,
       std::uint32_t state) {
      say("button " + std::to_string(button) + " " + std::to_string(state) + " " +
          static_cast<Window*>(data)->at + " " + std::to_string(time));
    },
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    [](void*, wl_pointer*) {},
    [](void*, wl_pointer*, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
};

const wl_keyboard_listener kKeyboardListener = {
    [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
      auto& w = *static_cast<Window*>(data);
      if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
      }
      void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      close(fd);
      if (text == MAP_FAILED) return;
      xkb_keymap* keymap =
          xkb_keymap_new_from_string(w.xkb, static_cast<const char*>(text),
                                     XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
      munmap(text, size);
      if (keymap == nullptr) {
        say("keymap-rejected");
        return;
      }
      if (w.state != nullptr) xkb_state_unref(w.state);
      if (w.keymap != nullptr) xkb_keymap_unref(w.keymap);
      w.keymap = keymap;
      w.state = xkb_state_new(keymap);
    },
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) { say("focus"); },
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
       std::uint32_t state) {
      auto& w = *static_cast<Window*>(data);
      if (state != WL_KEYBOARD_KEY_STATE_PRESSED || w.state == nullptr) return;
      const std::uint32_t c = xkb_state_key_get_utf32(w.state, key + 8);
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", c);
      say(std::string("key ") + hex);
    },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
       std::uint32_t locked, std::uint32_t group) {
      auto& w = *static_cast<Window*>(data);
      if (w.state != nullptr)
        xkb_state_update_mask(w.state, depressed, latched, locked, 0, 0, group);
    },
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

// Devices come and go with the seat's capabilities (virtual ones included).
const wl_seat_listener kSeatListener = {
    [](void* data, wl_seat* seat, std::uint32_t capabilities) {
      auto& w = *static_cast<Window*>(data);
      if ((capabilities & WL_SEAT_CAPABILITY_POINTER) != 0 && !w.has_pointer) {
        w.has_pointer = true;
        wl_pointer_add_listener(wl_seat_get_pointer(seat), &kPointerListener, &w);
        say("pointer");
      }
      if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && !w.has_keyboard) {
        w.has_keyboard = true;
        wl_keyboard_add_listener(wl_seat_get_keyboard(seat), &kKeyboardListener, &w);
        say("keyboard");
      }
    },
    [](void*, wl_seat*, const char*) {}};

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
       std::uint32_t) {
      auto& w = *static_cast<Window*>(data);
      if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        w.compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
      } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        w.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
      } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && w.seat == nullptr) {
        w.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
      } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        w.wm_base =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
      }
    },
    [](void*, wl_registry*, std::uint32_t) {}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: wayland_test_window WIDTH HEIGHT RRGGBB APP_ID\n", stderr);
    return 2;
  }
  Window w;
  w.width = std::atoi(argv[1]);
  w.height = std::atoi(argv[2]);
  w.colour = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 16));
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fputs("no compositor\n", stderr);
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &w);
  wl_display_roundtrip(display);
  if (w.compositor == nullptr || w.shm == nullptr || w.seat == nullptr || w.wm_base == nullptr) {
    std::fputs("the compositor lacks a global this window needs\n", stderr);
    return 1;
  }
  xdg_wm_base_add_listener(w.wm_base, &kWmBaseListener, nullptr);
  wl_seat_add_listener(w.seat, &kSeatListener, &w);
  w.surface = wl_compositor_create_surface(w.compositor);
  xdg_surface* surface = xdg_wm_base_get_xdg_surface(w.wm_base, w.surface);
  xdg_surface_add_listener(surface, &kXdgSurfaceListener, &w);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
  xdg_toplevel_add_listener(toplevel, &kToplevelListener, &w);
  xdg_toplevel_set_app_id(toplevel, argv[4]);
  xdg_toplevel_set_min_size(toplevel, w.width, w.height);
  xdg_toplevel_set_max_size(toplevel, w.width, w.height);
  wl_surface_commit(w.surface);
  while (!w.closed && wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
