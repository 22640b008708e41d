#include "platform/gnome/compositor_keymap.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <memory>
#include <optional>

namespace corvane::platform::gnome {
namespace {

struct Reader {
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  std::optional<std::string> keymap;
};

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  auto* reader = static_cast<Reader*>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      const auto* text = static_cast<const char*>(mapped);
      reader->keymap = std::string(text, strnlen(text, size));
      munmap(mapped, size);
    }
  }
  close(fd);
}

const wl_keyboard_listener keyboard_listener = {
    on_keymap,
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
       std::uint32_t) {},
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_seat_listener seat_listener = {
    [](void* data, wl_seat* seat, std::uint32_t capabilities) {
      auto* reader = static_cast<Reader*>(data);
      if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && reader->keyboard == nullptr) {
        reader->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(reader->keyboard, &keyboard_listener, reader);
      }
    },
    [](void*, wl_seat*, const char*) {},
};

const wl_registry_listener registry_listener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
       std::uint32_t version) {
      auto* reader = static_cast<Reader*>(data);
      if (reader->seat == nullptr && std::strcmp(interface, wl_seat_interface.name) == 0) {
        reader->seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 4u)));
        wl_seat_add_listener(reader->seat, &seat_listener, reader);
      }
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

struct DisplayClose {
  void operator()(wl_display* d) const { wl_display_disconnect(d); }
};

}  // namespace

Result<KeysymSet> typable_keysyms(const std::string& keymap_text) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref);
  if (!context) return Error{"no xkbcommon context"};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_string(context.get(), keymap_text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
      &xkb_keymap_unref);
  if (!keymap) return Error{"the compositor's keymap does not compile"};
  KeysymSet keysyms;
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap.get());
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap.get()); key <= last; ++key) {
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), key, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), key, 0, level, &syms);
      for (int i = 0; i < count; ++i) keysyms.insert(syms[i]);
    }
  }
  return keysyms;
}

Result<KeysymSet> read_typable_keysyms(const std::string& display,
                                       std::chrono::milliseconds limit) {
  const std::unique_ptr<wl_display, DisplayClose> connection(
      wl_display_connect(display.empty() ? nullptr : display.c_str()));
  if (!connection) return Error{"the Wayland compositor cannot be reached"};
  wl_display* d = connection.get();
  Reader reader;
  wl_registry* registry = wl_display_get_registry(d);
  wl_registry_add_listener(registry, &registry_listener, &reader);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Result<KeysymSet> result = Error{"the compositor gave no keymap in time"};
  while (!reader.keymap) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
    wl_display_flush(d);
    pollfd fd{wl_display_get_fd(d), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) > 0) {
      if (wl_display_read_events(d) < 0) break;
    } else {
      wl_display_cancel_read(d);
    }
    if (wl_display_dispatch_pending(d) < 0) break;
  }
  if (reader.keymap) result = typable_keysyms(*reader.keymap);
  if (reader.keyboard != nullptr) wl_keyboard_destroy(reader.keyboard);
  if (reader.seat != nullptr) wl_seat_destroy(reader.seat);
  wl_registry_destroy(registry);
  return result;
}

}  // namespace corvane::platform::gnome
