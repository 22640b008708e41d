#include "platform/wlroots/wlroots_display_source.hpp"

#include <algorithm>

#include "platform/wlroots/compositor_link.hpp"
#include "platform/wlroots/outputs_layout.hpp"
#include "platform/wlroots/wayland_connection.hpp"

namespace corvane::platform::wlroots {

WlrootsDisplaySource::WlrootsDisplaySource(std::shared_ptr<CompositorLink> link)
    : link_(std::move(link)) {}

std::variant<std::vector<DisplayInfo>, std::int32_t> WlrootsDisplaySource::list_displays() {
  const std::lock_guard lock(link_->mutex());
  const auto connection = link_->current(last_failure_);
  // Outputs added, removed or moved since the last call have told us by now.
  if (!connection || !connection->sync()) return kDisplayListFailed;
  const auto layout = layout_of(connection->outputs());
  if (!layout) return kDisplayListFailed;
  std::vector<DisplayInfo> displays;
  for (const Output* output : layout->main_first) {
    DisplayInfo info;
    info.id = output->global_name;
    info.x = output->x - layout->main.x;
    info.y = output->y - layout->main.y;
    info.width = output->width;
    info.height = output->height;
    if (output->pixel_width() > 0) {
      info.pixel_width = static_cast<std::uint32_t>(output->pixel_width());
    }
    info.is_main = displays.empty();
    displays.push_back(info);
  }
  return displays;
}

std::optional<CapturedImage> WlrootsDisplaySource::capture(const DisplayInfo& display) {
  const std::lock_guard lock(link_->mutex());
  const auto connection = link_->current(last_failure_);
  if (!connection) return std::nullopt;
  const auto& outputs = connection->outputs();
  const auto found = std::find_if(outputs.begin(), outputs.end(), [&](const auto& output) {
    return output->global_name == display.id;
  });
  if (found == outputs.end()) {
    last_failure_ = "the output is gone";
    return std::nullopt;
  }
  auto image = copy_.capture(connection, (*found)->output, last_failure_);
  if (image) last_failure_.clear();
  return image;
}

std::string WlrootsDisplaySource::last_failure() const {
  const std::lock_guard lock(link_->mutex());
  return last_failure_;
}

std::uint64_t WlrootsDisplaySource::buffers_made() const {
  const std::lock_guard lock(link_->mutex());
  return copy_.buffers_made();
}

}  // namespace corvane::platform::wlroots
