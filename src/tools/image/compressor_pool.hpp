#pragma once
// Band compressors kept between images: each holds a compressor's tables and
// a few megabytes of buffers that are already mapped, which spares the next
// screenshot most of its page faults.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/image/band_compressor.hpp"

namespace corvane::tools::image {

class CompressorPool {
 public:
  // The process-wide pool.
  static CompressorPool& shared();

  explicit CompressorPool(std::size_t max_idle) : max_idle_(max_idle) {}

  std::unique_ptr<BandCompressor> acquire();
  void release(std::unique_ptr<BandCompressor> compressor);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<BandCompressor>> idle_;
  std::size_t max_idle_;
};

// Compressors on loan for one image; returned to the pool when it is gone.
class CompressorLease {
 public:
  CompressorLease(CompressorPool& pool, std::size_t count);
  ~CompressorLease();
  CompressorLease(CompressorLease&& other) noexcept = default;
  CompressorLease& operator=(CompressorLease&&) = delete;

  BandCompressor& operator[](std::size_t i) { return *compressors_[i]; }
  const BandCompressor& operator[](std::size_t i) const { return *compressors_[i]; }

 private:
  CompressorPool* pool_;
  std::vector<std::unique_ptr<BandCompressor>> compressors_;
};

}  // namespace corvane::tools::image
