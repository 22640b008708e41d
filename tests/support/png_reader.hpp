#pragma once
// Decodes PNG files and screenshot texts with libpng, the reference decoder.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/pixels.hpp"

namespace corvane::testing {

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int color_type = 0;
  int interlace = 0;
  std::vector<std::uint8_t> pixels;  // as stored: packed rows, no conversion
};

// Nothing when libpng reports an error (including a wrong checksum).
std::optional<DecodedPng> read_png(std::span<const std::uint8_t> file);

// Strict standard Base64 with padding; nothing on any other character.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// The zlib data of all IDAT chunks, in order.
std::vector<std::uint8_t> idat_data(std::span<const std::uint8_t> file);

// The file in a "data:image/png;base64,..." text; nothing unless the text is
// such a URL of an 8-bit RGBA PNG file, whose pixels are then packed RGBA rows.
std::optional<DecodedPng> decode_png_data_url(std::string_view text);

// The pixels of a decoded 8-bit RGBA file, for comparison.
inline PixelRows rgba_rows(const DecodedPng& png) {
  return {png.pixels.data(), std::size_t{png.width} * 4, png.width, png.height,
          PixelRows::Order::rgba};
}

}  // namespace corvane::testing
