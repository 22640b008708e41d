#pragma once
// Desktop settings that the session's settings manager publishes to X
// clients (the XSETTINGS protocol), such as the double-click time.

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvane::platform::x11 {

// The integer setting `name` in the settings property's bytes; nothing when
// it is absent, of another type, or the data is malformed.
std::optional<std::int32_t> find_integer_setting(std::span<const std::uint8_t> data,
                                                 std::string_view name);

// The integer setting `name` of the screen's settings manager, if one runs.
std::optional<std::int32_t> read_integer_setting(Display* display, int screen,
                                                 std::string_view name);

}  // namespace corvane::platform::x11
