#include "platform/wlroots/compositor_link.hpp"

#include "platform/wlroots/wayland_connection.hpp"

namespace corvane::platform::wlroots {

CompositorLink::CompositorLink(std::shared_ptr<WaylandConnection> first)
    : connection_(std::move(first)) {}

CompositorLink::~CompositorLink() = default;

std::shared_ptr<WaylandConnection> CompositorLink::current(std::string& why) {
  if (connection_ && !connection_->lost()) return connection_;
  connection_ = WaylandConnection::open(why);
  return connection_;
}

}  // namespace corvane::platform::wlroots
