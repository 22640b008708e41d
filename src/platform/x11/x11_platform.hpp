#pragma once
// Displays and input of an X11 session: RandR monitors, root window capture
// and XTest input. The displays keep one connection to the server; each
// input session opens its own.

#include <chrono>
#include <functional>
#include <string>

#include "platform/platform.hpp"

namespace corvane::platform::x11 {

struct X11Options {
  std::string display_name;  // empty: the server named by DISPLAY
  bool use_shm = true;       // capture through MIT-SHM when the server allows it
  // Characters that are not on the keyboard map are typed by binding them to
  // spare keycodes. Clients get `key_binding_pause` to learn of a binding
  // before its key is pressed, and `keymap_settle` to read a borrowed key
  // before its binding changes again or the map is restored. Zero: no pause.
  std::chrono::milliseconds key_binding_pause{20};
  std::chrono::milliseconds keymap_settle{100};
  // How the typer waits for clients, once the server has processed everything
  // sent so far; empty: it sleeps for the time given. Tests wait for their
  // own client to have read every event instead.
  std::function<void(std::chrono::milliseconds)> pause_for_clients;
};

inline constexpr std::chrono::milliseconds kDefaultDoubleClickInterval{400};

Platform make_x11_platform(const X11Options& options);

}  // namespace corvane::platform::x11
