#pragma once
// PNG files: colour type 6 (RGBA), 8 bits per channel, no interlacing, each
// row with the filter that suits it best, and fast compression. Bands of rows
// are compressed on several threads at once and joined into the one zlib
// stream the format allows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "tools/image/band_compressor.hpp"
#include "tools/image/compressor_pool.hpp"

namespace corvane::tools::image {

struct PngWriteOptions {
  unsigned workers = 0;  // threads to use; 0: one per core
  // Filtered bytes per independently compressed band. Smaller bands spread
  // the work more evenly; each costs a little compression at its start.
  std::size_t band_bytes = 512 * 1024;
};

class PngFile;

Result<PngFile> write_png(const SourceRows& image, const PngWriteOptions& options = {});

// A finished PNG file, held as the pieces it was made of so that it can be
// copied out, or Base64-encoded, in one pass.
class PngFile {
 public:
  std::size_t size() const { return size_; }
  // In file order; valid as long as this object.
  const std::vector<std::span<const std::uint8_t>>& pieces() const { return pieces_; }
  // The file in one buffer.
  std::vector<std::uint8_t> bytes() const;

 private:
  friend Result<PngFile> write_png(const SourceRows&, const PngWriteOptions&);
  explicit PngFile(CompressorLease lease) : lease_(std::move(lease)) {}

  CompressorLease lease_;           // owns the compressed bands
  std::vector<std::uint8_t> glue_;  // signature, chunk headers, CRCs and the rest
  std::vector<std::span<const std::uint8_t>> pieces_;
  std::size_t size_ = 0;
};

}  // namespace corvane::tools::image
