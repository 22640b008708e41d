#include "tools/image/compressor_pool.hpp"

#include "tools/image/parallel_jobs.hpp"

namespace corvane::tools::image {

CompressorPool& CompressorPool::shared() {
  // Enough for two screenshots encoded at once on every core.
  static CompressorPool pool(2 * default_worker_count());
  return pool;
}

std::unique_ptr<BandCompressor> CompressorPool::acquire() {
  {
    const std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto compressor = std::move(idle_.back());
      idle_.pop_back();
      return compressor;
    }
  }
  return std::make_unique<BandCompressor>();
}

void CompressorPool::release(std::unique_ptr<BandCompressor> compressor) {
  compressor->start_image();
  const std::lock_guard lock(mutex_);
  if (idle_.size() < max_idle_) idle_.push_back(std::move(compressor));
}

CompressorLease::CompressorLease(CompressorPool& pool, std::size_t count) : pool_(&pool) {
  compressors_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    compressors_.push_back(pool.acquire());
    compressors_.back()->start_image();
  }
}

CompressorLease::~CompressorLease() {
  for (auto& compressor : compressors_) {
    if (compressor) pool_->release(std::move(compressor));
  }
}

}  // namespace corvane::tools::image
