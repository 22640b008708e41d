#pragma once
// The displays of this computer: their layout and the pixels on them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace corvane::platform {

struct DisplayInfo {
  std::uint32_t id = 0;
  // Bounds in global points: origin at the top-left of the main display, y down.
  double x = 0, y = 0, width = 0, height = 0;
  // Pixel width of the current mode; absent when the mode is unknown.
  std::optional<std::uint32_t> pixel_width;
  bool is_main = false;
};

// Captured pixels: 4 bytes each, blue-green-red-alpha, rows of `stride` bytes.
struct CapturedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;               // bytes available at data
  std::shared_ptr<const void> owner;  // keeps data alive
  // Every pixel is opaque and the fourth byte holds anything (a 24-bit
  // screen): readers take it as 255 instead of making another pass over it.
  bool opaque = false;
};

// The result code of a display list that failed for no more specific reason.
inline constexpr std::int32_t kDisplayListFailed = 1000;

class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  // Active displays, main display first; on failure the system's result code.
  virtual std::variant<std::vector<DisplayInfo>, std::int32_t> list_displays() = 0;
  // Everything visible in the display's bounds at native resolution.
  virtual std::optional<CapturedImage> capture(const DisplayInfo& display) = 0;
};

}  // namespace corvane::platform
