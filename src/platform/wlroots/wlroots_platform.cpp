#include "platform/wlroots/wlroots_platform.hpp"

#include "platform/wlroots/compositor_link.hpp"
#include "platform/wlroots/wayland_connection.hpp"
#include "platform/wlroots/wlroots_display_source.hpp"
#include "platform/wlroots/wlroots_input_source.hpp"

namespace corvane::platform {

std::optional<Platform> make_wlroots_platform(std::string& why) {
  std::shared_ptr<wlroots::WaylandConnection> connection = wlroots::WaylandConnection::open(why);
  if (!connection) return std::nullopt;
  const auto link = std::make_shared<wlroots::CompositorLink>(std::move(connection));
  return Platform{std::make_shared<wlroots::WlrootsDisplaySource>(link),
                  std::make_shared<wlroots::WlrootsInputSource>(link)};
}

}  // namespace corvane::platform
