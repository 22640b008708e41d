#include "platform/gnome/gnome_platform.hpp"

#include "platform/gnome/gnome_desktop.hpp"
#include "platform/gnome/gnome_display_source.hpp"
#include "platform/gnome/gnome_input_source.hpp"

namespace corvane::platform {

std::optional<Platform> make_gnome_platform(const gnome::GnomeOptions& options, std::string& why) {
  auto desktop = gnome::GnomeDesktop::connect(options);
  if (!desktop) {
    why = desktop.error();
    return std::nullopt;
  }
  return Platform{std::make_shared<gnome::GnomeDisplaySource>(desktop.value()),
                  std::make_shared<gnome::GnomeInputSource>(desktop.value())};
}

std::optional<Platform> make_gnome_platform(std::string& why) {
  return make_gnome_platform(gnome::GnomeOptions{}, why);
}

}  // namespace corvane::platform
