#include "platform/x11/open_x11_platform.hpp"

#include "platform/x11/x11_display_source.hpp"
#include "platform/x11/x11_input_source.hpp"
#include "platform/x11/x_connection.hpp"

namespace corvane::platform {

std::optional<Platform> open_x11_platform(std::string& why) {
  auto connection = x11::XConnection::open("");
  if (!connection) {
    why = "no X server answers";
    return std::nullopt;
  }
  // The probe stays open as the display source's connection: closing it
  // could make a server that resets when its last client leaves refuse the
  // first screenshot's connection.
  const x11::X11Options options;
  return Platform{std::make_shared<x11::X11DisplaySource>(options, std::move(connection)),
                  std::make_shared<x11::X11InputSource>(options)};
}

}  // namespace corvane::platform
