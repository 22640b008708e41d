#pragma once
// One band of PNG rows: filtered and compressed on its own, so that bands can
// be worked on at the same time and joined into one zlib stream afterwards.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/image/deflate_encoder.hpp"

namespace corvane::tools::image {

// kBgrx: blue-green-red and a byte that holds nothing: every pixel opaque.
enum class ChannelOrder { kRgba, kBgra, kBgrx };

// The pixels to encode, 4 bytes each, as the caller holds them.
struct SourceRows {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;  // bytes from one row to the next
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ChannelOrder order = ChannelOrder::kRgba;

  std::size_t row_bytes() const { return std::size_t{width} * 4; }
};

// Where a compressed band sits in its compressor's output.
struct CompressedBand {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::uint32_t adler32 = 1;      // of the filtered bytes, started afresh
  std::size_t filtered_size = 0;  // filter type bytes included
  std::uint32_t chunk_crc = 0;    // CRC-32 of "IDAT" and the band's bytes
};

// Holds a compressor, scratch space and the bands it compressed for the
// current image; one per thread, kept between images (fresh memory is slow to
// touch, and this is most of what a screenshot would otherwise allocate).
class BandCompressor {
 public:
  // Drops the bands of the previous image; keeps the memory.
  void start_image() { output_.clear(); }

  // Rows [first_row, first_row + row_count) in RGBA, each with the filter
  // that suits it best; the row above the band is read for the filters. The
  // band's bytes are `prefix` followed by raw deflate data; unless the band
  // ends the image, that data ends on a byte boundary with nothing pending, so
  // the next band's data can follow directly.
  CompressedBand compress(const SourceRows& image, std::size_t first_row, std::size_t row_count,
                          std::span<const std::uint8_t> prefix);

  std::span<const std::uint8_t> bytes(const CompressedBand& band) const {
    return {output_.data() + band.offset, band.size};
  }

 private:
  // The row in RGBA, converted into `scratch` when it is stored otherwise.
  const std::uint8_t* rgba_row(const SourceRows& image, std::size_t y,
                               std::vector<std::uint8_t>& scratch) const;

  DeflateEncoder encoder_;
  std::vector<std::uint8_t> row_, previous_row_;
  std::vector<std::uint8_t> filtered_;
  std::vector<std::uint8_t> output_;
};

}  // namespace corvane::tools::image
