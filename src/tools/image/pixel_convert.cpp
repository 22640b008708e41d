#include "tools/image/pixel_convert.hpp"

#include <bit>
#include <cstring>

namespace corvane::tools::image {

std::optional<std::size_t> bgra_bytes_needed(std::uint32_t width, std::uint32_t height,
                                             std::size_t stride) {
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (stride < row_bytes) return std::nullopt;
  if (height == 0) return 0;
  std::size_t leading = 0;
  std::size_t total = 0;
  if (__builtin_mul_overflow(std::size_t{height} - 1, stride, &leading) ||
      __builtin_add_overflow(leading, row_bytes, &total)) {
    return std::nullopt;
  }
  return total;
}

namespace {

// Whole-pixel words: the compiler vectorises this into byte shuffles.
template <std::uint32_t kAlphaBits>
void swap_red_blue(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width,
                   std::size_t row_count, std::uint8_t* dst) {
  static_assert(std::endian::native == std::endian::little);
  for (std::size_t y = 0; y < row_count; ++y) {
    const std::uint8_t* in = src + y * src_stride;
    std::uint8_t* out = dst + y * std::size_t{width} * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t px;
      std::memcpy(&px, in + std::size_t{x} * 4, 4);
      px = (px & 0xFF00FF00u) | ((px >> 16) & 0xFFu) | ((px & 0xFFu) << 16) | kAlphaBits;
      std::memcpy(out + std::size_t{x} * 4, &px, 4);
    }
  }
}

}  // namespace

void bgra_rows_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width,
                       std::size_t row_count, std::uint8_t* dst) {
  swap_red_blue<0>(src, src_stride, width, row_count, dst);
}

void bgrx_rows_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width,
                       std::size_t row_count, std::uint8_t* dst) {
  swap_red_blue<0xFF000000u>(src, src_stride, width, row_count, dst);
}

}  // namespace corvane::tools::image
