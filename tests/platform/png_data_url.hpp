#pragma once
// Test helper: the pixels of a "data:image/png;base64,..." screenshot text.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane::testing {

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // packed rows
};

// Nothing unless the text is the data URL of an 8-bit RGBA PNG file.
std::optional<DecodedPng> decode_png_data_url(std::string_view text);

}  // namespace corvane::testing
