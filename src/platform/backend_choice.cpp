#include "platform/backend_choice.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace corvane::platform {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
bool names_gnome(const std::string& desktops) {
  std::size_t start = 0;
  while (start <= desktops.size()) {
    const std::size_t end = std::min(desktops.find(':', start), desktops.size());
    if (desktops.compare(start, end - start, "GNOME") == 0) return true;
    start = end + 1;
  }
  return false;
}

std::optional<Backend> parse_backend(const std::string& name) {
  if (name == "x11") return Backend::x11;
  if (name == "gnome") return Backend::gnome;
  if (name == "wlroots") return Backend::wlroots;
  return std::nullopt;
}

const BackendOpener& opener_of(const BackendOpeners& open, Backend backend) {
  switch (backend) {
    case Backend::gnome:
      return open.gnome;
    case Backend::wlroots:
      return open.wlroots;
    case Backend::x11:
      break;
  }
  return open.x11;
}

std::optional<Platform> try_open(const BackendOpeners& open, Backend backend, std::string& why) {
  const BackendOpener& opener = opener_of(open, backend);
  if (!opener) {
    why = "not built into this copy";
    return std::nullopt;
  }
  return opener(why);
}

ChosenPlatform chosen(Platform platform, Backend backend, std::string line) {
  return ChosenPlatform{std::move(platform), backend, std::move(line)};
}

ChosenPlatform nothing(std::string line) {
  return ChosenPlatform{unavailable_platform(), std::nullopt, std::move(line)};
}

}  // namespace

const char* backend_name(Backend backend) {
  switch (backend) {
    case Backend::gnome:
      return "gnome";
    case Backend::wlroots:
      return "wlroots";
    case Backend::x11:
      break;
  }
  return "x11";
}

SessionVariables session_variables() {
  return SessionVariables{variable("WAYLAND_DISPLAY"), variable("DISPLAY"),
                          variable("XDG_CURRENT_DESKTOP"), variable("CORVANE_PLATFORM")};
}

ChosenPlatform choose_platform(const SessionVariables& session, const BackendOpeners& open) {
  const std::string prefix = "desktop: ";
  if (!session.forced.empty()) {
    const auto forced = parse_backend(session.forced);
    if (!forced) {
      return nothing(prefix + "CORVANE_PLATFORM=" + session.forced +
                     " is not one of x11, gnome, wlroots; the screen and input tools are off");
    }
    std::string why;
    if (auto platform = try_open(open, *forced, why)) {
      return chosen(std::move(*platform), *forced,
                    prefix + backend_name(*forced) + " (forced by CORVANE_PLATFORM)");
    }
    return nothing(prefix + backend_name(*forced) + " was asked for by CORVANE_PLATFORM but " +
                   why + "; the screen and input tools are off");
  }

  std::string wayland_note;
  if (!session.wayland_display.empty()) {
    std::string gnome_why;
    std::string wlroots_why;
    // GNOME by name first; a GNOME session that says nothing is still found
    // by its D-Bus names, which the opener looks for.
    const bool gnome_named = names_gnome(session.current_desktop);
    if (gnome_named) {
      if (auto platform = try_open(open, Backend::gnome, gnome_why)) {
        return chosen(std::move(*platform), Backend::gnome, prefix + "gnome (mutter on Wayland)");
      }
    }
    if (auto platform = try_open(open, Backend::wlroots, wlroots_why)) {
      return chosen(std::move(*platform), Backend::wlroots,
                    prefix + "wlroots (wlr-screencopy on Wayland)");
    }
    if (!gnome_named) {
      if (auto platform = try_open(open, Backend::gnome, gnome_why)) {
        return chosen(std::move(*platform), Backend::gnome, prefix + "gnome (mutter on Wayland)");
      }
    }
    wayland_note = "the Wayland session " + session.wayland_display +
                   " offers neither mutter's remote desktop (" + gnome_why +
                   ") nor wlr-screencopy (" + wlroots_why + ")";
  }

  if (!session.x_display.empty()) {
    std::string why;
    if (auto platform = try_open(open, Backend::x11, why)) {
      std::string line = prefix + "x11 (" + session.x_display + ")";
      if (!wayland_note.empty()) line += "; " + wayland_note + ", so only XWayland's windows";
      return chosen(std::move(*platform), Backend::x11, std::move(line));
    }
    const std::string x_note =
        "the X display " + session.x_display + " cannot be opened (" + why + ")";
    wayland_note = wayland_note.empty() ? x_note : wayland_note + "; " + x_note;
  }
  if (wayland_note.empty()) wayland_note = "no WAYLAND_DISPLAY or DISPLAY";
  return nothing(prefix + "none: " + wayland_note + "; the screen and input tools are off");
}

}  // namespace corvane::platform
