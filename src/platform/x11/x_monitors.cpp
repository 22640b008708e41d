#include "platform/x11/x_monitors.hpp"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

#include "platform/x11/x_errors.hpp"

namespace corvane::platform::x11 {
namespace {

bool has_monitor_list(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
  if (!XRRQueryVersion(display, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 5);
}

Monitor whole_screen(Display* display, Window root) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  return Monitor{static_cast<std::uint32_t>(root), 0, 0, static_cast<unsigned>(attributes.width),
                 static_cast<unsigned>(attributes.height)};
}

}  // namespace

std::variant<std::vector<Monitor>, int> list_monitors(Display* display, Window root) {
  ErrorTrap trap(display);
  std::vector<Monitor> monitors;
  if (has_monitor_list(display)) {
    int count = 0;
    const std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> infos(
        XRRGetMonitors(display, root, True, &count), &XRRFreeMonitors);
    std::size_t main = 0;
    for (int i = count - 1; i >= 0; --i) {
      const XRRMonitorInfo& info = infos.get()[i];
      if (info.primary) main = static_cast<std::size_t>(i);
    }
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& info = infos.get()[i];
      monitors.push_back(Monitor{static_cast<std::uint32_t>(info.name), info.x, info.y,
                                 static_cast<unsigned>(info.width),
                                 static_cast<unsigned>(info.height)});
    }
    if (main < monitors.size()) {
      const auto first = monitors.begin() + static_cast<std::ptrdiff_t>(main);
      std::rotate(monitors.begin(), first, first + 1);
    }
  }
  if (monitors.empty()) monitors.push_back(whole_screen(display, root));
  if (const int error = trap.finish(); error != 0) return error;
  return monitors;
}

}  // namespace corvane::platform::x11
