#include "platform/gnome/gnome_display_source.hpp"

#include <algorithm>

namespace corvane::platform::gnome {
namespace {

// A new stream's first frame takes a few hundred milliseconds.
constexpr std::chrono::milliseconds kFirstFrame{3000};

}  // namespace

std::variant<std::vector<DisplayInfo>, std::int32_t> GnomeDisplaySource::list_displays() {
  auto monitors = desktop_->monitors();
  if (!monitors) return kDisplayListFailed;
  const LogicalMonitor& main = monitors.value().front();
  std::vector<DisplayInfo> displays;
  for (const LogicalMonitor& m : monitors.value()) {
    displays.push_back(DisplayInfo{display_id(m.connector), m.x - main.x, m.y - main.y, m.width,
                                   m.height, m.pixel_width, &m == &main});
  }
  return displays;
}

std::optional<CapturedImage> GnomeDisplaySource::capture(const DisplayInfo& display) {
  auto session = desktop_->session();
  if (!session) return std::nullopt;
  auto& monitors = session.value()->monitors();
  const auto found = std::find_if(monitors.begin(), monitors.end(), [&](const RecordedMonitor& m) {
    return display_id(m.monitor.connector) == display.id;
  });
  if (found == monitors.end()) return std::nullopt;
  FrameStream& frames = *found->frames;
  // Mutter sends a frame only after the screen changed; a change made just
  // before this call may still be on its way.
  const auto frame = frames.next(desktop_->options().fresh_frame_wait, kFirstFrame);
  if (!frame) {
    // Mutter sends a first frame at once; a stream without one never got
    // linked (PipeWire's session manager was not ready, say).
    desktop_->restart_session();
    return std::nullopt;
  }
  CapturedImage image;
  image.width = frame->width;
  image.height = frame->height;
  image.stride = static_cast<std::size_t>(frame->width) * 4;
  image.data = frame->pixels->data();
  image.size = frame->pixels->size();
  image.opaque = true;
  image.owner = frame->pixels;
  return image;
}

}  // namespace corvane::platform::gnome
