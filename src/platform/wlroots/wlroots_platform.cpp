#include "platform/wlroots/wlroots_platform.hpp"

#include "platform/wlroots/wayland_connection.hpp"
#include "platform/wlroots/wlroots_display_source.hpp"
#include "platform/wlroots/wlroots_input_source.hpp"

namespace corvane::platform {

std::optional<Platform> make_wlroots_platform(std::string& why) {
  std::shared_ptr<wlroots::WaylandConnection> connection = wlroots::WaylandConnection::open(why);
  if (!connection) return std::nullopt;
  return Platform{std::make_shared<wlroots::WlrootsDisplaySource>(connection),
                  std::make_shared<wlroots::WlrootsInputSource>(connection)};
}

}  // namespace corvane::platform
