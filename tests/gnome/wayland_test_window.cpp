// A test window for a Wayland compositor: a surface of one colour that
// reports what it receives, one line each, on standard output:
//   ready                        the first frame is on screen
//   focused                      the keyboard focus came (the clipboard is set)
//   painted RRGGBB               a new colour was committed
//   button <code> <pressed|released> <x> <y>   surface coordinates
//   text <hex>                   UTF-8 that a key press produced
//   paste <hex>                  what Ctrl+V read from the clipboard
//   clipboard <hex>              the clipboard's text, on request
//   cleared                      the clipboard was emptied, on request
// At its first keyboard focus it puts "keep me" on the clipboard. It reads
// commands, one a line, from the FIFO it is given: "colour RRGGBB",
// "read-clipboard", "clear-clipboard".
//
// Usage: wayland_test_window <width> <height> <RRGGBB> <command-fifo>

#include <fcntl.h>
#include <poll.h>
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

constexpr const char* kTextType = "text/plain;charset=utf-8";
constexpr const char* kKeptText = "keep me";

struct Window {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  xdg_wm_base* wm_base = nullptr;
  wl_data_device_manager* data_manager = nullptr;
  wl_data_device* data_device = nullptr;
  wl_data_offer* selection = nullptr;
  wl_data_source* own_source = nullptr;
  bool clipboard_set = false;
  std::uint32_t last_serial = 0;  // of the latest input event, for the clipboard

  wl_surface* surface = nullptr;
  xdg_surface* shell_surface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  int width = 0, height = 0;
  std::uint32_t colour = 0;
  bool configured = false;
  bool announced = false;

  wl_pointer* pointer = nullptr;
  double pointer_x = 0, pointer_y = 0;
  wl_keyboard* keyboard = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void paint(Window& w) {
  const int stride = w.width * 4;
  const int size = stride * w.height;
  const int fd = memfd_create("corvane-test-window", 0);
  if (fd < 0 || ftruncate(fd, size) != 0) std::exit(2);
  auto* pixels = static_cast<std::uint32_t*>(
      mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  for (int i = 0; i < w.width * w.height; ++i) pixels[i] = 0xff000000u | w.colour;
  munmap(pixels, static_cast<std::size_t>(size));
  wl_shm_pool* pool = wl_shm_create_pool(w.shm, fd, size);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, w.width, w.height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  static const wl_buffer_listener release = {[](void*, wl_buffer* b) { wl_buffer_destroy(b); }};
  wl_buffer_add_listener(buffer, &release, nullptr);
  wl_surface_attach(w.surface, buffer, 0, 0);
  wl_surface_damage_buffer(w.surface, 0, 0, w.width, w.height);
  wl_surface_commit(w.surface);
  wl_display_roundtrip(w.display);
}

// The text on offer, read to its end (the compositor forwards it from the owner).
std::string receive_text(Window& w, wl_data_offer* offer) {
  int fds[2];
  if (offer == nullptr || pipe(fds) != 0) return "";
  wl_data_offer_receive(offer, kTextType, fds[1]);
  close(fds[1]);
  wl_display_flush(w.display);
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  return text;
}

const wl_data_source_listener source_listener = {
    [](void*, wl_data_source*, const char*) {},
    [](void*, wl_data_source*, const char*, std::int32_t fd) {
      const std::string text = kKeptText;
      if (write(fd, text.data(), text.size()) < 0) std::perror("write");
      close(fd);
    },
    [](void* data, wl_data_source* source) {
      auto* w = static_cast<Window*>(data);
      if (w->own_source == source) w->own_source = nullptr;
      wl_data_source_destroy(source);
    },
    [](void*, wl_data_source*) {},
    [](void*, wl_data_source*) {},
    [](void*, wl_data_source*, std::uint32_t) {},
};

const wl_data_offer_listener offer_listener = {
    [](void*, wl_data_offer*, const char*) {},
    [](void*, wl_data_offer*, std::uint32_t) {},
    [](void*, wl_data_offer*, std::uint32_t) {},
};

const wl_data_device_listener data_device_listener = {
    [](void*, wl_data_device*, wl_data_offer* offer) {
      wl_data_offer_add_listener(offer, &offer_listener, nullptr);
    },
    [](void*, wl_data_device*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer*) {
    },
    [](void*, wl_data_device*) {},
    [](void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) {},
    [](void*, wl_data_device*) {},
    [](void* data, wl_data_device*, wl_data_offer* offer) {
      auto* w = static_cast<Window*>(data);
      if (w->selection != nullptr) wl_data_offer_destroy(w->selection);
      w->selection = offer;
    },
};

void take_clipboard(Window& w, std::uint32_t serial) {
  if (w.clipboard_set || w.data_device == nullptr) return;
  w.own_source = wl_data_device_manager_create_data_source(w.data_manager);
  wl_data_source_offer(w.own_source, kTextType);
  wl_data_source_add_listener(w.own_source, &source_listener, &w);
  wl_data_device_set_selection(w.data_device, w.own_source, serial);
  w.clipboard_set = true;
}

const wl_pointer_listener pointer_listener = {
    [](void* data, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
      auto* w = static_cast<Window*>(data);
      w->pointer_x = wl_fixed_to_double(x);
      w->pointer_y = wl_fixed_to_double(y);
    },
    [](void*, wl_pointer*, std::uint32_t, wl_surface*) {},
    [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
      auto* w = static_cast<Window*>(data);
      w->pointer_x = wl_fixed_to_double(x);
      w->pointer_y = wl_fixed_to_double(y);
    },
    [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
       std::uint32_t state) {
      auto* w = static_cast<Window*>(data);
      char line[128];
      std::snprintf(line, sizeof(line), "button %u %s %.1f %.1f", button,
                    state == WL_POINTER_BUTTON_STATE_PRESSED ? "pressed" : "released", w->pointer_x,
                    w->pointer_y);
      say(line);
    },
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    [](void*, wl_pointer*) {},
    [](void*, wl_pointer*, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
};

const wl_keyboard_listener keyboard_listener = {
    [](void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
      auto* w = static_cast<Window*>(data);
      if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
          if (w->state != nullptr) xkb_state_unref(w->state);
          if (w->keymap != nullptr) xkb_keymap_unref(w->keymap);
          w->keymap =
              xkb_keymap_new_from_string(w->xkb, static_cast<const char*>(text),
                                         XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
          w->state = xkb_state_new(w->keymap);
          munmap(text, size);
        }
      }
      close(fd);
    },
    [](void* data, wl_keyboard*, std::uint32_t serial, wl_surface*, wl_array*) {
      static_cast<Window*>(data)->last_serial = serial;
      take_clipboard(*static_cast<Window*>(data), serial);
      say("focused");
    },
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    [](void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t key,
       std::uint32_t state) {
      auto* w = static_cast<Window*>(data);
      if (w->state == nullptr || state != WL_KEYBOARD_KEY_STATE_PRESSED) return;
      w->last_serial = serial;
      take_clipboard(*w, serial);
      const xkb_keycode_t code = key + 8;
      const bool control =
          xkb_state_mod_name_is_active(w->state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
      const xkb_keysym_t sym = xkb_state_key_get_one_sym(w->state, code);
      if (control && (sym == XKB_KEY_v || sym == XKB_KEY_V)) {
        say("paste " + hex(receive_text(*w, w->selection)));
        return;
      }
      char text[64];
      const int n = xkb_state_key_get_utf8(w->state, code, text, sizeof(text));
      if (n > 0 && !control) say("text " + hex(std::string(text, static_cast<std::size_t>(n))));
    },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
       std::uint32_t locked, std::uint32_t group) {
      auto* w = static_cast<Window*>(data);
      if (w->state != nullptr)
        xkb_state_update_mask(w->state, depressed, latched, locked, 0, 0, group);
    },
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_seat_listener seat_listener = {
    [](void* data, wl_seat* seat, std::uint32_t capabilities) {
      auto* w = static_cast<Window*>(data);
      if ((capabilities & WL_SEAT_CAPABILITY_POINTER) != 0 && w->pointer == nullptr) {
        w->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(w->pointer, &pointer_listener, w);
      }
      if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && w->keyboard == nullptr) {
        w->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(w->keyboard, &keyboard_listener, w);
      }
    },
    [](void*, wl_seat*, const char*) {},
};

const xdg_wm_base_listener wm_base_listener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }};

const xdg_surface_listener shell_surface_listener = {
    [](void* data, xdg_surface* surface, std::uint32_t serial) {
      auto* w = static_cast<Window*>(data);
      xdg_surface_ack_configure(surface, serial);
      w->configured = true;
    }};

const xdg_toplevel_listener toplevel_listener = {
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {},
    [](void*, xdg_toplevel*) { std::exit(0); },
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

const wl_registry_listener registry_listener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
       std::uint32_t) {
      auto* w = static_cast<Window*>(data);
      const std::string is = interface;
      if (is == wl_compositor_interface.name) {
        w->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
      } else if (is == wl_shm_interface.name) {
        w->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
      } else if (is == wl_seat_interface.name) {
        w->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
        wl_seat_add_listener(w->seat, &seat_listener, w);
      } else if (is == xdg_wm_base_interface.name) {
        w->wm_base =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(w->wm_base, &wm_base_listener, w);
      } else if (is == wl_data_device_manager_interface.name) {
        w->data_manager = static_cast<wl_data_device_manager*>(
            wl_registry_bind(registry, name, &wl_data_device_manager_interface, 3));
      }
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

void run_command(Window& w, const std::string& line) {
  if (line.rfind("colour ", 0) == 0) {
    w.colour = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 7, nullptr, 16));
    paint(w);
    say("painted " + line.substr(7));
  } else if (line == "clear-clipboard") {
    if (w.own_source != nullptr) wl_data_source_destroy(w.own_source);
    w.own_source = nullptr;
    wl_data_device_set_selection(w.data_device, nullptr, w.last_serial);
    wl_display_roundtrip(w.display);
    say("cleared");
  } else if (line == "read-clipboard") {
    say("clipboard " +
        hex(w.own_source != nullptr ? std::string(kKeptText) : receive_text(w, w.selection)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <width> <height> <RRGGBB> <command-fifo>\n", argv[0]);
    return 2;
  }
  Window w;
  w.width = std::atoi(argv[1]);
  w.height = std::atoi(argv[2]);
  w.colour = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 16));
  const int commands = open(argv[4], O_RDWR | O_NONBLOCK);
  w.display = wl_display_connect(nullptr);
  w.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (commands < 0 || w.display == nullptr) return 1;
  wl_registry_add_listener(wl_display_get_registry(w.display), &registry_listener, &w);
  wl_display_roundtrip(w.display);
  if (w.compositor == nullptr || w.shm == nullptr || w.wm_base == nullptr || w.seat == nullptr) {
    return 1;
  }
  if (w.data_manager != nullptr) {
    w.data_device = wl_data_device_manager_get_data_device(w.data_manager, w.seat);
    wl_data_device_add_listener(w.data_device, &data_device_listener, &w);
  }
  w.surface = wl_compositor_create_surface(w.compositor);
  w.shell_surface = xdg_wm_base_get_xdg_surface(w.wm_base, w.surface);
  xdg_surface_add_listener(w.shell_surface, &shell_surface_listener, &w);
  w.toplevel = xdg_surface_get_toplevel(w.shell_surface);
  xdg_toplevel_add_listener(w.toplevel, &toplevel_listener, &w);
  xdg_toplevel_set_title(w.toplevel, "corvane test window");
  // A fixed size: the compositor's suggestions are ignored.
  xdg_toplevel_set_min_size(w.toplevel, w.width, w.height);
  xdg_toplevel_set_max_size(w.toplevel, w.width, w.height);
  wl_surface_commit(w.surface);

  std::string pending;
  for (;;) {
    if (w.configured && !w.announced) {
      paint(w);
      w.announced = true;
      say("ready");
    }
    while (wl_display_prepare_read(w.display) != 0) wl_display_dispatch_pending(w.display);
    wl_display_flush(w.display);
    pollfd fds[2] = {{wl_display_get_fd(w.display), POLLIN, 0}, {commands, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(w.display);
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(w.display) < 0) return 1;
    } else {
      wl_display_cancel_read(w.display);
    }
    if (wl_display_dispatch_pending(w.display) < 0) return 1;
    if ((fds[1].revents & POLLIN) != 0) {
      char buffer[256];
      const ssize_t n = read(commands, buffer, sizeof(buffer));
      if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        run_command(w, pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }
}
