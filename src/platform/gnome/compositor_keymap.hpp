#pragma once
// The keysyms the compositor's current keymap can type, read from the
// keymap it gives Wayland clients' keyboards.

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/result.hpp"

namespace corvane::platform::gnome {

using KeysymSet = std::unordered_set<std::uint32_t>;

// `display` empty: the one WAYLAND_DISPLAY names. Waits up to `limit`.
Result<KeysymSet> read_typable_keysyms(const std::string& display, std::chrono::milliseconds limit);

// Every keysym of the first layout at any level, from a keymap in text form.
Result<KeysymSet> typable_keysyms(const std::string& keymap_text);

}  // namespace corvane::platform::gnome
