#include "tools/image/png_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tools/image/band_compressor.hpp"
#include "tools/image/parallel_jobs.hpp"

namespace corvane::tools::image {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxDimension = 0x7FFFFFFF;
// CMF: deflate with a 32 KiB window; FLG: fastest level, check bits so that
// the pair is a multiple of 31.
constexpr std::array<std::uint8_t, 2> kZlibHeader = {0x78, 0x01};

void put_u32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

// Appends one chunk whose data is the concatenation of `parts`.
void append_chunk(std::vector<std::uint8_t>& png, std::string_view type,
                  std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::size_t length = 0;
  for (const auto& part : parts) length += part.size();
  const std::size_t start = png.size();
  png.resize(start + 8 + length + 4);
  std::uint8_t* out = png.data() + start;
  put_u32(out, static_cast<std::uint32_t>(length));
  std::memcpy(out + 4, type.data(), 4);
  std::uint8_t* data = out + 8;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    std::memcpy(data, part.data(), part.size());
    data += part.size();
  }
  put_u32(data, libdeflate_crc32(0, out + 4, 4 + length));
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

}  // namespace

Result<std::vector<std::uint8_t>> write_png_rgba(const std::uint8_t* rgba, std::uint32_t width,
                                                 std::uint32_t height,
                                                 const PngWriteOptions& options) {
  if (width == 0 || height == 0) {
    return Error{"PNG encoding failed: width and height must be at least 1 pixel"};
  }
  if (width > kMaxDimension || height > kMaxDimension) {
    return Error{"PNG encoding failed: width and height must be at most 2147483647 pixels"};
  }
  const PixelRows image{rgba, std::size_t{width} * 4, height};
  const std::size_t filtered_row_bytes = image.row_bytes + 1;
  const std::size_t rows_per_band =
      std::max<std::size_t>(1, options.band_bytes / filtered_row_bytes);
  const std::size_t band_count = (image.row_count + rows_per_band - 1) / rows_per_band;
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(
      options.workers == 0 ? default_worker_count() : options.workers, band_count));

  std::vector<std::optional<Result<CompressedBand>>> bands(band_count);
  std::vector<std::unique_ptr<BandCompressor>> compressors(workers);
  run_jobs(band_count, workers, [&](std::size_t index, unsigned worker) {
    if (!compressors[worker]) compressors[worker] = std::make_unique<BandCompressor>();
    const std::size_t first_row = index * rows_per_band;
    const std::size_t row_count = std::min(rows_per_band, image.row_count - first_row);
    bands[index] = compressors[worker]->compress(image, first_row, row_count);
  });

  std::size_t total_deflate = 0;
  for (const auto& band : bands) {
    if (!band->ok()) return Error{band->error()};
    total_deflate += band->value().deflate.size();
  }

  std::vector<std::uint8_t> png;
  // Signature, IHDR, one IDAT per band, IEND; the zlib header and trailer.
  png.reserve(kSignature.size() + 25 + 12 * band_count + total_deflate + 6 + 12);
  png.insert(png.end(), kSignature.begin(), kSignature.end());

  std::array<std::uint8_t, 13> header{};
  put_u32(header.data(), width);
  put_u32(header.data() + 4, height);
  header[8] = 8;   // bits per channel
  header[9] = 6;   // colour type: RGBA
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // no interlacing
  append_chunk(png, "IHDR", {header});

  std::uint32_t adler = 1;
  for (std::size_t i = 0; i < band_count; ++i) {
    const CompressedBand& band = bands[i]->value();
    adler = adler32_combine(adler, band.adler32, band.filtered_size);
    std::span<const std::uint8_t> prefix;
    if (i == 0) prefix = kZlibHeader;
    std::array<std::uint8_t, 4> trailer{};
    put_u32(trailer.data(), adler);
    std::span<const std::uint8_t> suffix;
    if (i + 1 == band_count) suffix = trailer;
    append_chunk(png, "IDAT", {prefix, band.deflate, suffix});
  }
  append_chunk(png, "IEND", {});
  return png;
}

}  // namespace corvane::tools::image
