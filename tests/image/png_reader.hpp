#pragma once
// Test helper: decodes a PNG with libpng, the reference decoder.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools::image::testing {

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

}  // namespace corvane::tools::image::testing
