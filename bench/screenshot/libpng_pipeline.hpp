#pragma once
// The reference encoder for the benchmark: libpng (zlib) writing RGBA, and
// reading the screens the benchmark starts from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::bench {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // packed rows
};

// Any 8-bit PNG file as RGBA (alpha 255 where the file has none).
std::optional<RgbaImage> read_png_file(const std::string& path);
// The same for a file held in memory.
std::optional<RgbaImage> read_png_bytes(const std::vector<std::uint8_t>& bytes);

// Nothing on a libpng error. level: zlib level, or -1 for libpng's default;
// all_filters: let libpng choose among all five filters per row.
std::optional<std::vector<std::uint8_t>> libpng_encode(const std::uint8_t* rgba,
                                                       std::uint32_t width, std::uint32_t height,
                                                       int level, bool all_filters);

}  // namespace corvane::bench
