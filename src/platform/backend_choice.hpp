#pragma once
// Which desktop back-end serves this session. Decided from the session's own
// variables (never from Qt's platform plugin, so that QT_QPA_PLATFORM=offscreen
// or xcb changes nothing) and from what the session offers, asked through
// probes: on Wayland, GNOME's mutter first, then a wlroots compositor's screen
// copying; otherwise, or when a Wayland session offers neither, X11 when DISPLAY
// names a server. CORVANE_PLATFORM=x11|gnome|wlroots forces one.

#include <functional>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace corvane::platform {

enum class Backend { x11, gnome, wlroots };

const char* backend_name(Backend backend);

struct SessionVariables {
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string x_display;        // DISPLAY
  std::string current_desktop;  // XDG_CURRENT_DESKTOP
  std::string forced;           // CORVANE_PLATFORM
};

SessionVariables session_variables();

// Opens one back-end, or says why it cannot (no such service in this session).
using BackendOpener = std::function<std::optional<Platform>(std::string& why)>;

struct BackendOpeners {
  BackendOpener x11;
  BackendOpener gnome;
  BackendOpener wlroots;
};

struct ChosenPlatform {
  Platform platform;               // unavailable_platform() when nothing could be opened
  std::optional<Backend> backend;  // which one serves, if any
  std::string line;                // the one line for standard error
};

ChosenPlatform choose_platform(const SessionVariables& session, const BackendOpeners& open);

}  // namespace corvane::platform
