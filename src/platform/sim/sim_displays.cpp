#include "platform/sim/sim_displays.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace corvane::platform::sim {

SimDisplays::SimDisplays(std::vector<SimDisplay> displays) : displays_(std::move(displays)) {}

void SimDisplays::fail_listing_with(std::int32_t code) {
  const std::lock_guard lock(mutex_);
  list_error_ = code;
}

std::vector<std::uint32_t> SimDisplays::captured() const {
  const std::lock_guard lock(mutex_);
  return captured_;
}

std::variant<std::vector<DisplayInfo>, std::int32_t> SimDisplays::list_displays() {
  const std::lock_guard lock(mutex_);
  if (list_error_) return *list_error_;
  std::vector<DisplayInfo> infos;
  for (const SimDisplay& display : displays_) infos.push_back(display.info);
  return infos;
}

std::uint32_t SimDisplays::pixel_width_of(const DisplayInfo& display) {
  return display.pixel_width.value_or(static_cast<std::uint32_t>(display.width));
}

std::uint32_t SimDisplays::pixel_height_of(const DisplayInfo& display) {
  if (display.width <= 0) return static_cast<std::uint32_t>(display.height);
  const double scale = pixel_width_of(display) / display.width;
  return static_cast<std::uint32_t>(std::lround(display.height * scale));
}

std::array<std::uint8_t, 4> SimDisplays::pattern_pixel(std::uint32_t id, std::uint32_t px,
                                                       std::uint32_t py) {
  return {static_cast<std::uint8_t>(px), static_cast<std::uint8_t>(py),
          static_cast<std::uint8_t>((px >> 8) * 16 + (py >> 8) + id * 64),
          static_cast<std::uint8_t>(255 - (px + py) % 3)};
}

std::optional<CapturedImage> SimDisplays::capture(const DisplayInfo& display) {
  const std::lock_guard lock(mutex_);
  captured_.push_back(display.id);
  const auto found = std::find_if(displays_.begin(), displays_.end(),
                                  [&](const SimDisplay& d) { return d.info.id == display.id; });
  if (found == displays_.end() || found->capture_fails) return std::nullopt;

  const std::uint32_t width = pixel_width_of(found->info);
  const std::uint32_t height = pixel_height_of(found->info);
  const std::size_t stride = std::size_t{width} * 4 + found->row_padding;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(stride * height, 0xEE);
  for (std::uint32_t py = 0; py < height; ++py) {
    for (std::uint32_t px = 0; px < width; ++px) {
      const auto pixel = pattern_pixel(display.id, px, py);
      std::copy(pixel.begin(), pixel.end(),
                pixels->begin() + static_cast<std::ptrdiff_t>(py * stride + px * 4));
    }
  }
  const std::size_t size = pixels->size() - std::min(found->missing_bytes, pixels->size());
  return CapturedImage{width, height, stride, pixels->data(), size, pixels};
}

std::vector<SimDisplay> two_display_layout() {
  SimDisplay main;
  main.info = DisplayInfo{1, 0, 0, 1512, 982, 3024, true};
  SimDisplay left;
  left.info = DisplayInfo{2, -1920, 0, 1920, 1080, 1920, false};
  return {main, left};
}

}  // namespace corvane::platform::sim
