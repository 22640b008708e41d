#include "tools/image/png_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "tools/image/parallel_jobs.hpp"

namespace corvane::tools::image {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxHeight = 0x7FFFFFFF;
// Keeps every band, at least one row, far below the 2^31-byte chunk limit.
constexpr std::uint32_t kMaxWidth = 1u << 24;
// CMF: deflate with a 32 KiB window; FLG: fastest level, check bits so that
// the pair is a multiple of 31.
constexpr std::array<std::uint8_t, 2> kZlibHeader = {0x78, 0x01};
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC

void put_u32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

constexpr std::uint32_t kAdlerModulus = 65521;

// The Adler-32 of A followed by B, from those of A and B alone.
std::uint32_t adler32_combine(std::uint32_t adler_a, std::uint32_t adler_b, std::size_t b_size) {
  const std::uint64_t n = b_size % kAdlerModulus;
  const std::uint64_t a1 = adler_a & 0xFFFF, a2 = adler_a >> 16;
  const std::uint64_t b1 = adler_b & 0xFFFF, b2 = adler_b >> 16;
  // B's sums started from s1 = 1, s2 = 0; after A they start from a1, a2.
  const std::uint64_t s1 = (a1 + b1 + kAdlerModulus - 1) % kAdlerModulus;
  const std::uint64_t s2 = (a2 + b2 + n * a1 + kAdlerModulus - n) % kAdlerModulus;
  return static_cast<std::uint32_t>((s2 << 16) | s1);
}

// Appends to `glue`, which never reallocates: its capacity is reserved for
// everything the file needs.
class GlueWriter {
 public:
  GlueWriter(std::vector<std::uint8_t>& glue, std::vector<std::span<const std::uint8_t>>& pieces)
      : glue_(glue), pieces_(pieces) {}

  std::uint8_t* append(std::size_t n) {
    const std::size_t at = glue_.size();
    glue_.resize(at + n);
    // Consecutive glue bytes share one piece.
    if (last_was_glue_) {
      pieces_.back() = {pieces_.back().data(), pieces_.back().size() + n};
    } else {
      pieces_.emplace_back(glue_.data() + at, n);
    }
    last_was_glue_ = true;
    return glue_.data() + at;
  }

  void band(std::span<const std::uint8_t> bytes) {
    pieces_.push_back(bytes);
    last_was_glue_ = false;
  }

  void chunk_header(std::size_t length, std::string_view type) {
    std::uint8_t* out = append(8);
    put_u32(out, static_cast<std::uint32_t>(length));
    std::memcpy(out + 4, type.data(), 4);
  }

  void whole_chunk(std::string_view type, std::span<const std::uint8_t> data) {
    chunk_header(data.size(), type);
    std::uint8_t* out = append(data.size() + 4);
    if (!data.empty()) std::memcpy(out, data.data(), data.size());
    const std::uint32_t crc = libdeflate_crc32(0, out - 4, data.size() + 4);
    put_u32(out + data.size(), crc);
  }

 private:
  std::vector<std::uint8_t>& glue_;
  std::vector<std::span<const std::uint8_t>>& pieces_;
  bool last_was_glue_ = false;
};

}  // namespace

std::vector<std::uint8_t> PngFile::bytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(size_);
  for (const auto& piece : pieces_) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

Result<PngFile> write_png(const SourceRows& image, const PngWriteOptions& options) {
  if (image.width == 0 || image.height == 0) {
    return Error{"PNG encoding failed: width and height must be at least 1 pixel"};
  }
  if (image.width > kMaxWidth) {
    return Error{"PNG encoding failed: images wider than 16777216 pixels are not supported"};
  }
  if (image.height > kMaxHeight) {
    return Error{"PNG encoding failed: height must be at most 2147483647 pixels"};
  }
  const std::size_t filtered_row_bytes = image.row_bytes() + 1;
  const std::size_t rows_per_band =
      std::max<std::size_t>(1, options.band_bytes / filtered_row_bytes);
  const std::size_t band_count = (image.height + rows_per_band - 1) / rows_per_band;
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(
      options.workers == 0 ? default_worker_count() : options.workers, band_count));

  PngFile file(CompressorLease(CompressorPool::shared(), workers));
  struct BandResult {
    unsigned worker = 0;
    CompressedBand band;
  };
  std::vector<BandResult> bands(band_count);
  run_jobs(band_count, workers, [&](std::size_t index, unsigned worker) {
    const std::size_t first_row = index * rows_per_band;
    const std::size_t row_count = std::min<std::size_t>(rows_per_band, image.height - first_row);
    std::span<const std::uint8_t> prefix;
    if (index == 0) prefix = kZlibHeader;
    bands[index] = {worker, file.lease_[worker].compress(image, first_row, row_count, prefix)};
  });

  // Signature, IHDR, one IDAT per band (the last also holds the Adler-32),
  // IEND.
  file.glue_.reserve(kSignature.size() + (13 + kChunkOverhead) + band_count * kChunkOverhead + 4 +
                     kChunkOverhead);
  file.pieces_.reserve(2 * band_count + 4);
  GlueWriter glue(file.glue_, file.pieces_);
  std::memcpy(glue.append(kSignature.size()), kSignature.data(), kSignature.size());

  std::array<std::uint8_t, 13> header{};
  put_u32(header.data(), image.width);
  put_u32(header.data() + 4, image.height);
  header[8] = 8;   // bits per channel
  header[9] = 6;   // colour type: RGBA
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // no interlacing
  glue.whole_chunk("IHDR", header);

  std::uint32_t adler = 1;
  for (std::size_t i = 0; i < band_count; ++i) {
    const CompressedBand& band = bands[i].band;
    const auto bytes = file.lease_[bands[i].worker].bytes(band);
    adler = adler32_combine(adler, band.adler32, band.filtered_size);
    const bool last = i + 1 == band_count;
    glue.chunk_header(bytes.size() + (last ? 4 : 0), "IDAT");
    glue.band(bytes);
    std::uint32_t crc = band.chunk_crc;
    if (last) {
      std::uint8_t* trailer = glue.append(4);
      put_u32(trailer, adler);
      crc = libdeflate_crc32(crc, trailer, 4);
    }
    put_u32(glue.append(4), crc);
  }
  glue.whole_chunk("IEND", {});

  for (const auto& piece : file.pieces_) file.size_ += piece.size();
  return file;
}

}  // namespace corvane::tools::image
