#pragma once
// Displays that exist only in memory, for tests: a fixed layout, a chosen
// list failure, failing or short captures, and a record of what was captured.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/display_source.hpp"

namespace corvane::platform::sim {

struct SimDisplay {
  DisplayInfo info;
  bool capture_fails = false;
  std::size_t row_padding = 0;    // extra bytes at the end of every captured row
  std::size_t missing_bytes = 0;  // bytes cut from the end of the captured data
};

class SimDisplays final : public DisplaySource {
 public:
  explicit SimDisplays(std::vector<SimDisplay> displays = {});

  void fail_listing_with(std::int32_t code);

  // Identifiers of the displays captured so far, in order.
  std::vector<std::uint32_t> captured() const;

  std::variant<std::vector<DisplayInfo>, std::int32_t> list_displays() override;
  std::optional<CapturedImage> capture(const DisplayInfo& display) override;

  // Pixel size of a capture: the point size times pixel_width / width.
  static std::uint32_t pixel_width_of(const DisplayInfo& display);
  static std::uint32_t pixel_height_of(const DisplayInfo& display);

  // The blue-green-red-alpha pixel at (px, py) of a capture of display `id`.
  static std::array<std::uint8_t, 4> pattern_pixel(std::uint32_t id, std::uint32_t px,
                                                   std::uint32_t py);

 private:
  mutable std::mutex mutex_;
  std::vector<SimDisplay> displays_;
  std::optional<std::int32_t> list_error_;
  std::vector<std::uint32_t> captured_;
};

// A 1512 x 982 point main display at scale 2.0 (id 1) and a 1920 x 1080 display
// at scale 1.0 placed to its left (id 2, x = -1920).
std::vector<SimDisplay> two_display_layout();

}  // namespace corvane::platform::sim
