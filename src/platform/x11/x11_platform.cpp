#include "platform/x11/x11_platform.hpp"

#include "platform/x11/x11_display_source.hpp"
#include "platform/x11/x11_input_source.hpp"

namespace corvane::platform::x11 {

Platform make_x11_platform(const X11Options& options) {
  return Platform{std::make_shared<X11DisplaySource>(options),
                  std::make_shared<X11InputSource>(options)};
}

}  // namespace corvane::platform::x11
