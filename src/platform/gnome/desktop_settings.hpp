#pragma once
// The GNOME desktop's own settings that input depends on.

#include <chrono>

namespace corvane::platform::gnome {

inline constexpr std::chrono::milliseconds kDefaultDoubleClickInterval{400};

// The mouse's double-click time; the default when the schema is not installed.
std::chrono::milliseconds double_click_setting();

}  // namespace corvane::platform::gnome
