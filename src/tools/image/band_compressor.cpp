#include "tools/image/band_compressor.hpp"

#include <libdeflate.h>

#include <algorithm>

#include "tools/image/pixel_convert.hpp"
#include "tools/image/row_filter.hpp"

namespace corvane::tools::image {
namespace {

constexpr std::uint8_t kChunkType[] = {'I', 'D', 'A', 'T'};

}  // namespace

const std::uint8_t* BandCompressor::rgba_row(const SourceRows& image, std::size_t y,
                                             std::vector<std::uint8_t>& scratch) const {
  const std::uint8_t* row = image.data + y * image.stride;
  switch (image.order) {
    case ChannelOrder::kRgba:
      return row;
    case ChannelOrder::kBgra:
      bgra_rows_to_rgba(row, image.stride, image.width, 1, scratch.data());
      break;
    case ChannelOrder::kBgrx:
      bgrx_rows_to_rgba(row, image.stride, image.width, 1, scratch.data());
      break;
  }
  return scratch.data();
}

CompressedBand BandCompressor::compress(const SourceRows& image, std::size_t first_row,
                                        std::size_t row_count,
                                        std::span<const std::uint8_t> prefix) {
  const std::size_t row_bytes = image.row_bytes();
  const std::size_t filtered_row_bytes = row_bytes + 1;
  row_.resize(row_bytes);
  previous_row_.resize(row_bytes);
  filtered_.resize(filtered_row_bytes * row_count);

  const std::uint8_t* above = nullptr;
  if (first_row == 0) {
    std::fill(previous_row_.begin(), previous_row_.end(), std::uint8_t{0});
    above = previous_row_.data();
  } else {
    above = rgba_row(image, first_row - 1, previous_row_);
  }
  for (std::size_t i = 0; i < row_count; ++i) {
    const std::uint8_t* row = rgba_row(image, first_row + i, row_);
    filter_row_adaptive(row, above, row_bytes, filtered_.data() + i * filtered_row_bytes);
    if (row == row_.data()) {
      row_.swap(previous_row_);
      above = previous_row_.data();
    } else {
      above = row;
    }
  }

  CompressedBand band;
  band.offset = output_.size();
  band.filtered_size = filtered_.size();
  band.adler32 = libdeflate_adler32(1, filtered_.data(), filtered_.size());
  output_.insert(output_.end(), prefix.begin(), prefix.end());
  const bool last_band = first_row + row_count == image.height;
  encoder_.compress(filtered_, last_band, output_);
  band.size = output_.size() - band.offset;
  band.chunk_crc = libdeflate_crc32(libdeflate_crc32(0, kChunkType, sizeof kChunkType),
                                    output_.data() + band.offset, band.size);
  return band;
}

}  // namespace corvane::tools::image
