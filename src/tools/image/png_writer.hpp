#pragma once
// PNG files from RGBA pixels: colour type 6 (RGBA), 8 bits per channel, no
// interlacing, each row with the filter that suits it best, and libdeflate's
// fastest level. Bands of rows are compressed on several threads at once and
// joined into the one zlib stream the format allows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/result.hpp"

namespace corvane::tools::image {

struct PngWriteOptions {
  unsigned workers = 0;  // threads to use; 0: one per core
  // Filtered bytes per independently compressed band. Smaller bands spread
  // the work more evenly; each costs a little compression at its start.
  std::size_t band_bytes = 512 * 1024;
};

// `rgba` holds `height` packed rows of `width` pixels.
Result<std::vector<std::uint8_t>> write_png_rgba(const std::uint8_t* rgba, std::uint32_t width,
                                                 std::uint32_t height,
                                                 const PngWriteOptions& options = {});

}  // namespace corvane::tools::image
