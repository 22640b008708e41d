// Which back-end serves a session: from its variables and from what it
// offers, with one line that says so.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/backend_choice.hpp"

namespace corvane::platform {
namespace {

// What a session offers, and which back-ends were tried in which order.
struct FakeSession {
  bool has_x11 = false;
  bool has_gnome = false;
  bool has_wlroots = false;
  std::vector<std::string> tried;

  BackendOpener opener(const char* name, const bool& offered) {
    return [this, name, &offered](std::string& why) -> std::optional<Platform> {
      tried.emplace_back(name);
      if (!offered) {
        why = std::string("no ") + name + " here";
        return std::nullopt;
      }
      return unavailable_platform();
    };
  }
  BackendOpeners openers() {
    return {opener("x11", has_x11), opener("gnome", has_gnome), opener("wlroots", has_wlroots)};
  }
};

TEST(BackendChoice, FollowsTheSessionAndSaysWhich) {
  struct Case {
    const char* what;
    SessionVariables session;
    bool x11, gnome, wlroots;
    std::optional<Backend> chosen;
    std::vector<std::string> tried;
    std::vector<std::string> line_has;
  } cases[] = {
      {"X11 alone", {"", ":0", "", ""}, true, false, false, Backend::x11, {"x11"}, {"x11 (:0)"}},
      {"GNOME on Wayland, named",
       {"wayland-0", ":0", "ubuntu:GNOME", ""},
       true,
       true,
       false,
       Backend::gnome,
       {"gnome"},
       {"gnome"}},
      {"GNOME on Wayland, not named, found by its services",
       {"wayland-0", "", "", ""},
       false,
       true,
       false,
       Backend::gnome,
       {"wlroots", "gnome"},
       {"gnome"}},
      {"sway",
       {"wayland-1", "", "sway", ""},
       false,
       false,
       true,
       Backend::wlroots,
       {"wlroots"},
       {"wlroots"}},
      {"KDE with XWayland: neither, so X11, and the line says why",
       {"wayland-0", ":1", "KDE", ""},
       true,
       false,
       false,
       Backend::x11,
       {"wlroots", "gnome", "x11"},
       {"x11 (:1)", "neither mutter", "no gnome here", "no wlroots here", "XWayland"}},
      {"KDE without XWayland: nothing",
       {"wayland-0", "", "KDE", ""},
       false,
       false,
       false,
       std::nullopt,
       {"wlroots", "gnome"},
       {"none", "neither mutter"}},
      {"no display at all",
       {"", "", "", ""},
       false,
       false,
       false,
       std::nullopt,
       {},
       {"none", "no WAYLAND_DISPLAY or DISPLAY"}},
      {"an X display that does not answer",
       {"", ":9", "", ""},
       false,
       false,
       false,
       std::nullopt,
       {"x11"},
       {"none", ":9 cannot be opened"}},
      {"forced X11 under GNOME on Wayland",
       {"wayland-0", ":0", "GNOME", "x11"},
       true,
       true,
       false,
       Backend::x11,
       {"x11"},
       {"x11", "forced"}},
      {"forced wlroots that is not there",
       {"wayland-0", ":0", "GNOME", "wlroots"},
       true,
       true,
       false,
       std::nullopt,
       {"wlroots"},
       {"wlroots was asked for", "no wlroots here"}},
      {"a forced name that means nothing",
       {"", ":0", "", "quartz"},
       true,
       false,
       false,
       std::nullopt,
       {},
       {"CORVANE_PLATFORM=quartz is not one of"}},
  };
  for (const auto& c : cases) {
    FakeSession session{c.x11, c.gnome, c.wlroots, {}};
    const ChosenPlatform chosen = choose_platform(c.session, session.openers());
    EXPECT_EQ(chosen.backend, c.chosen) << c.what;
    EXPECT_EQ(session.tried, c.tried) << c.what;
    EXPECT_TRUE(chosen.line.starts_with("desktop: ")) << c.what << ": " << chosen.line;
    EXPECT_EQ(chosen.line.find('\n'), std::string::npos) << c.what;
    for (const auto& part : c.line_has) {
      EXPECT_NE(chosen.line.find(part), std::string::npos) << c.what << ": " << chosen.line;
    }
    EXPECT_TRUE(chosen.platform.displays && chosen.platform.input) << c.what;
  }
}

TEST(BackendChoice, ABackendNotBuiltInIsSaidSo) {
  BackendOpeners only_x11;
  only_x11.x11 = [](std::string&) -> std::optional<Platform> { return unavailable_platform(); };
  const ChosenPlatform chosen = choose_platform({"", "", "", "gnome"}, only_x11);
  EXPECT_FALSE(chosen.backend);
  EXPECT_NE(chosen.line.find("not built into this copy"), std::string::npos) << chosen.line;
}

}  // namespace
}  // namespace corvane::platform
