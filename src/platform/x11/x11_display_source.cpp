#include "platform/x11/x11_display_source.hpp"

#include <algorithm>

#include "platform/x11/x_capture.hpp"
#include "platform/x11/x_connection.hpp"
#include "platform/x11/x_monitors.hpp"

namespace corvane::platform::x11 {

std::variant<std::vector<DisplayInfo>, std::int32_t> X11DisplaySource::list_displays() {
  const auto connection = XConnection::open(options_.display_name);
  if (!connection) return kDisplayListFailed;
  const auto listed = list_monitors(connection->display(), connection->root());
  if (const int* error = std::get_if<int>(&listed)) {
    return *error > 0 ? std::int32_t{*error} : kDisplayListFailed;
  }
  const auto& monitors = std::get<std::vector<Monitor>>(listed);
  const Monitor& main = monitors.front();
  std::vector<DisplayInfo> displays;
  for (const Monitor& monitor : monitors) {
    displays.push_back(
        DisplayInfo{monitor.id, static_cast<double>(monitor.x - main.x),
                    static_cast<double>(monitor.y - main.y), static_cast<double>(monitor.width),
                    static_cast<double>(monitor.height), monitor.width, &monitor == &main});
  }
  return displays;
}

std::optional<CapturedImage> X11DisplaySource::capture(const DisplayInfo& display) {
  const auto connection = XConnection::open(options_.display_name);
  if (!connection) return std::nullopt;
  const auto listed = list_monitors(connection->display(), connection->root());
  const auto* monitors = std::get_if<std::vector<Monitor>>(&listed);
  if (monitors == nullptr) return std::nullopt;
  const auto found = std::find_if(monitors->begin(), monitors->end(),
                                  [&](const Monitor& m) { return m.id == display.id; });
  if (found == monitors->end()) return std::nullopt;
  return capture_area(connection->display(), connection->screen(),
                      Area{found->x, found->y, found->width, found->height}, options_.use_shm);
}

}  // namespace corvane::platform::x11
