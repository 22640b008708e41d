#include "tools/image/band_compressor.hpp"

#include <libdeflate.h>

#include <new>

#include "tools/image/deflate_join.hpp"
#include "tools/image/row_filter.hpp"

namespace corvane::tools::image {
namespace {

// Fast compression: libdeflate's level 1 already beats zlib's level 6 on
// filtered screen images.
constexpr int kCompressionLevel = 1;

}  // namespace

BandCompressor::BandCompressor() : compressor_(libdeflate_alloc_compressor(kCompressionLevel)) {
  if (compressor_ == nullptr) throw std::bad_alloc();
}

BandCompressor::~BandCompressor() {
  libdeflate_free_compressor(compressor_);
}

Result<CompressedBand> BandCompressor::compress(const PixelRows& image, std::size_t first_row,
                                                std::size_t row_count) {
  const std::size_t row_bytes = image.row_bytes;
  const std::size_t filtered_row_bytes = row_bytes + 1;
  filtered_.resize(filtered_row_bytes * row_count);
  if (first_row == 0 && zero_row_.size() != row_bytes) zero_row_.assign(row_bytes, 0);
  for (std::size_t i = 0; i < row_count; ++i) {
    const std::size_t y = first_row + i;
    const std::uint8_t* above = y == 0 ? zero_row_.data() : image.row(y - 1);
    filter_row_adaptive(image.row(y), above, row_bytes, filtered_.data() + i * filtered_row_bytes);
  }

  const bool last = first_row + row_count == image.row_count;
  compressed_.resize(libdeflate_deflate_compress_bound(compressor_, filtered_.size()));
  const std::size_t size = libdeflate_deflate_compress(
      compressor_, filtered_.data(), filtered_.size(), compressed_.data(), compressed_.size());
  if (size == 0) return Error{"PNG encoding failed: compressed data did not fit its buffer"};

  CompressedBand band;
  band.filtered_size = filtered_.size();
  band.adler32 = libdeflate_adler32(1, filtered_.data(), filtered_.size());
  // Room for the empty stored block that lets the next band follow.
  band.deflate.reserve(size + 5);
  band.deflate.assign(compressed_.begin(), compressed_.begin() + static_cast<std::ptrdiff_t>(size));
  if (!last && !make_joinable(band.deflate)) {
    return Error{"PNG encoding failed: the compressor produced an unexpected stream"};
  }
  return band;
}

}  // namespace corvane::tools::image
