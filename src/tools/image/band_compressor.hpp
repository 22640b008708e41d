#pragma once
// One band of PNG rows: filtered and compressed on its own, so that bands can
// be worked on at the same time and joined into one zlib stream afterwards.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/result.hpp"

struct libdeflate_compressor;

namespace corvane::tools::image {

// Packed rows of 4-byte pixels.
struct PixelRows {
  const std::uint8_t* data = nullptr;
  std::size_t row_bytes = 0;
  std::size_t row_count = 0;

  const std::uint8_t* row(std::size_t y) const { return data + y * row_bytes; }
};

struct CompressedBand {
  // Raw deflate data. Unless the band is the image's last, its final-block
  // mark is cleared and it ends on a byte boundary, so the next band's data
  // can follow directly.
  std::vector<std::uint8_t> deflate;
  std::uint32_t adler32 = 1;      // of the filtered bytes, started afresh
  std::size_t filtered_size = 0;  // filter type bytes included
};

// Holds a compressor and scratch space; one per thread.
class BandCompressor {
 public:
  BandCompressor();
  ~BandCompressor();
  BandCompressor(const BandCompressor&) = delete;
  BandCompressor& operator=(const BandCompressor&) = delete;

  // Rows [first_row, first_row + row_count) of `image`, each with the filter
  // that suits it best; the row above the band is read for the filters.
  Result<CompressedBand> compress(const PixelRows& image, std::size_t first_row,
                                  std::size_t row_count);

 private:
  libdeflate_compressor* compressor_;
  std::vector<std::uint8_t> filtered_;
  std::vector<std::uint8_t> compressed_;
  std::vector<std::uint8_t> zero_row_;
};

}  // namespace corvane::tools::image
