#include "platform/desktop_platform.hpp"

#include <cstdio>

#include "platform/backend_choice.hpp"
#include "platform/x11/open_x11_platform.hpp"
#ifdef CORVANE_HAVE_GNOME
#include "platform/gnome/gnome_platform.hpp"
#endif
#ifdef CORVANE_HAVE_WLROOTS
#include "platform/wlroots/wlroots_platform.hpp"
#endif

namespace corvane::platform {

Platform make_desktop_platform() {
  BackendOpeners open;
  open.x11 = &open_x11_platform;
#ifdef CORVANE_HAVE_GNOME
  open.gnome = [](std::string& why) { return make_gnome_platform(why); };
#endif
#ifdef CORVANE_HAVE_WLROOTS
  open.wlroots = [](std::string& why) { return make_wlroots_platform(why); };
#endif
  ChosenPlatform chosen = choose_platform(session_variables(), open);
  std::fprintf(stderr, "Corvane: %s\n", chosen.line.c_str());
  return std::move(chosen.platform);
}

}  // namespace corvane::platform
