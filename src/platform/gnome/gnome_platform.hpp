#pragma once
// Displays and input of a GNOME (mutter) Wayland session through mutter's
// own D-Bus interfaces: DisplayConfig for the layout, a ScreenCast session
// over PipeWire for the pixels and a RemoteDesktop session for the input.

#include <chrono>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace corvane::platform {

namespace gnome {

struct GnomeOptions {
  std::string bus_address;      // empty: the session bus
  std::string wayland_display;  // empty: the one WAYLAND_DISPLAY names
  // A screenshot waits this long for a frame that arrives after the call (the
  // screen's latest change may still be on its way); when none comes, the
  // screen has not changed and the kept frame is current.
  std::chrono::milliseconds fresh_frame_wait{250};
};

}  // namespace gnome

// Nothing, with the reason in `why`, when mutter's interfaces are absent.
std::optional<Platform> make_gnome_platform(std::string& why);
std::optional<Platform> make_gnome_platform(const gnome::GnomeOptions& options, std::string& why);

}  // namespace corvane::platform
