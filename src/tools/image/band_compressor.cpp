#include "tools/image/band_compressor.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <new>

#include "tools/image/pixel_convert.hpp"
#include "tools/image/row_filter.hpp"
#include "tools/image/zero_rows_block.hpp"

namespace corvane::tools::image {
namespace {

// Fast compression: libdeflate's level 1 already beats zlib's level 6 on
// filtered screen images.
constexpr int kCompressionLevel = 1;

constexpr std::uint8_t kChunkType[] = {'I', 'D', 'A', 'T'};

// Runs of rows that filter to nothing but zeros get blocks of their own when
// they are at least this long: each split costs some 100 bytes of headers and
// restarts the compressor's window.
constexpr std::size_t kMinZeroRowRun = 2;

}  // namespace

BandCompressor::BandCompressor() : compressor_(libdeflate_alloc_compressor(kCompressionLevel)) {
  if (compressor_ == nullptr) throw std::bad_alloc();
}

BandCompressor::~BandCompressor() {
  libdeflate_free_compressor(compressor_);
}

const std::uint8_t* BandCompressor::rgba_row(const SourceRows& image, std::size_t y,
                                             std::vector<std::uint8_t>& scratch) const {
  const std::uint8_t* row = image.data + y * image.stride;
  if (image.order == ChannelOrder::kRgba) return row;
  bgra_rows_to_rgba(row, image.stride, image.width, 1, scratch.data());
  return scratch.data();
}

Status BandCompressor::deflate_rows(std::size_t begin, std::size_t end,
                                    std::size_t filtered_row_bytes, bool ends_stream) {
  const std::uint8_t* data = filtered_.data() + begin * filtered_row_bytes;
  const std::size_t size = (end - begin) * filtered_row_bytes;
  compressed_.resize(libdeflate_deflate_compress_bound(compressor_, size));
  const std::size_t compressed_size =
      libdeflate_deflate_compress(compressor_, data, size, compressed_.data(), compressed_.size());
  if (compressed_size == 0) {
    return Error{"PNG encoding failed: compressed data did not fit its buffer"};
  }
  const std::size_t stream_start = output_.size();
  output_.insert(output_.end(), compressed_.begin(),
                 compressed_.begin() + static_cast<std::ptrdiff_t>(compressed_size));
  if (!ends_stream && !joiner_.make_joinable(output_, stream_start)) {
    return Error{"PNG encoding failed: the compressor produced an unexpected stream"};
  }
  return success();
}

Result<CompressedBand> BandCompressor::compress(const SourceRows& image, std::size_t first_row,
                                                std::size_t row_count,
                                                std::span<const std::uint8_t> prefix) {
  const std::size_t row_bytes = image.row_bytes();
  const std::size_t filtered_row_bytes = row_bytes + 1;
  row_.resize(row_bytes);
  previous_row_.resize(row_bytes);
  filtered_.resize(filtered_row_bytes * row_count);
  zero_rows_.assign(row_count, false);

  const std::uint8_t* above = nullptr;
  if (first_row == 0) {
    std::fill(previous_row_.begin(), previous_row_.end(), std::uint8_t{0});
    above = previous_row_.data();
  } else {
    above = rgba_row(image, first_row - 1, previous_row_);
  }
  for (std::size_t i = 0; i < row_count; ++i) {
    const std::uint8_t* row = rgba_row(image, first_row + i, row_);
    const std::uint64_t cost =
        filter_row_adaptive(row, above, row_bytes, filtered_.data() + i * filtered_row_bytes);
    zero_rows_[i] = cost == 0;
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

  // Long runs of zero rows are written directly; the rows between them go to
  // libdeflate.
  const bool last_band = first_row + row_count == image.height;
  std::size_t pending = 0;  // first row not yet written
  for (std::size_t i = 0; i < row_count;) {
    std::size_t run_end = i;
    while (run_end < row_count && zero_rows_[run_end]) ++run_end;
    if (run_end - i < kMinZeroRowRun) {
      i = run_end + 1;
      continue;
    }
    if (pending < i) {
      if (auto s = deflate_rows(pending, i, filtered_row_bytes, false); !s) return Error{s.error()};
    }
    types_of_zero_rows_.clear();
    for (std::size_t r = i; r < run_end; ++r) {
      types_of_zero_rows_.push_back(filtered_[r * filtered_row_bytes]);
    }
    append_zero_rows_block(output_, types_of_zero_rows_, row_bytes,
                           last_band && run_end == row_count);
    pending = i = run_end;
  }
  if (pending < row_count) {
    if (auto s = deflate_rows(pending, row_count, filtered_row_bytes, last_band); !s) {
      return Error{s.error()};
    }
  }

  band.size = output_.size() - band.offset;
  band.chunk_crc = libdeflate_crc32(libdeflate_crc32(0, kChunkType, sizeof kChunkType),
                                    output_.data() + band.offset, band.size);
  return band;
}

}  // namespace corvane::tools::image
