#pragma once
// Comparing images pixel by pixel: captured BGRA rows, decoded RGBA rows.

#include <cstddef>
#include <cstdint>

namespace corvane::testing {

// Rows of four bytes a pixel, `stride` bytes apart.
struct PixelRows {
  enum class Order { bgra, rgba };
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Order order = Order::rgba;
};

// The pixel at (x, y) as 0xAARRGGBB.
inline std::uint32_t argb_at(const PixelRows& rows, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = rows.data + y * rows.stride + std::size_t{x} * 4;
  const bool bgra = rows.order == PixelRows::Order::bgra;
  const std::uint32_t red = bgra ? p[2] : p[0];
  const std::uint32_t blue = bgra ? p[0] : p[2];
  return std::uint32_t{p[3]} << 24 | red << 16 | std::uint32_t{p[1]} << 8 | blue;
}

// How many pixels differ from `expected(x, y)` (0xAARRGGBB) in the bits of `mask`:
// 0x00FFFFFF compares the colour alone.
template <class Expected>
std::size_t wrong_pixels(const PixelRows& rows, Expected expected,
                         std::uint32_t mask = 0xFFFFFFFF) {
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    for (std::uint32_t x = 0; x < rows.width; ++x) {
      const std::uint32_t want = expected(static_cast<int>(x), static_cast<int>(y));
      if ((argb_at(rows, x, y) & mask) != (want & mask)) ++wrong;
    }
  }
  return wrong;
}

}  // namespace corvane::testing
