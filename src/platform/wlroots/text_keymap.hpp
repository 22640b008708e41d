#pragma once
// A keyboard map made for the text at hand: one key for each distinct
// character, so any character types whatever the user's layout is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::wlroots {

// Keycodes stay below 256, which X clients (Xwayland) cannot go beyond.
inline constexpr std::size_t kKeysPerKeymap = 240;

struct TextKeymap {
  std::string keymap;  // XKB text format, v1
  // The evdev key code (XKB keycode - 8) of each character of the text.
  std::vector<std::uint32_t> keys;
};

// Maps for consecutive pieces of `text`, each with at most kKeysPerKeymap
// distinct characters; nothing when a character has no keysym (a lone
// surrogate, a value beyond Unicode). Line feed and carriage return are
// Return, tab is Tab.
std::optional<std::vector<TextKeymap>> keymaps_for(std::u32string_view text);

}  // namespace corvane::platform::wlroots
