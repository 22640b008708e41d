#pragma once
// Displays and input of an X11 session: RandR monitors, root window capture
// and XTest input. Every call opens its own connection to the server.

#include <chrono>
#include <string>

#include "platform/platform.hpp"

namespace corvane::platform::x11 {

struct X11Options {
  std::string display_name;  // empty: the server named by DISPLAY
  bool use_shm = true;       // capture through MIT-SHM when the server allows it
  // How long clients get to read keys typed with a borrowed keycode before
  // the keyboard map changes back.
  std::chrono::milliseconds keymap_settle{100};
};

inline constexpr std::chrono::milliseconds kDefaultDoubleClickInterval{400};

Platform make_x11_platform(const X11Options& options);

}  // namespace corvane::platform::x11
