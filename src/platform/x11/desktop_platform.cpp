#include "platform/desktop_platform.hpp"

#include "platform/x11/x11_platform.hpp"
#include "platform/x11/x_connection.hpp"

namespace corvane::platform {

Platform make_desktop_platform() {
  if (!x11::XConnection::open("")) return unavailable_platform();
  return x11::make_x11_platform(x11::X11Options{});
}

}  // namespace corvane::platform
