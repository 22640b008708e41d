#pragma once
// Bits into memory, least significant first, as deflate packs them.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane::tools::image {

// Writes into a buffer with room to spare: up to 4 bytes past the data.
class BitSink {
 public:
  explicit BitSink(std::uint8_t* out) : next_(out) {}

  void put(std::uint64_t value, unsigned bit_count) {
    bits_ |= value << count_;
    count_ += bit_count;
    if (count_ >= 32) {
      std::memcpy(next_, &bits_, 4);
      next_ += 4;
      bits_ >>= 32;
      count_ -= 32;
    }
  }

  void align_to_byte() { put(0, (8 - count_ % 8) % 8); }

  // Byte-aligned only.
  void put_bytes(const std::uint8_t* data, std::size_t size) {
    while (count_ > 0) {
      *next_++ = static_cast<std::uint8_t>(bits_);
      bits_ >>= 8;
      count_ -= 8;
    }
    if (size > 0) std::memcpy(next_, data, size);  // data may be null when size is 0
    next_ += size;
  }

  // Writes out the bits still held; returns the end of the data.
  std::uint8_t* finish() {
    while (count_ > 0) {
      *next_++ = static_cast<std::uint8_t>(bits_);
      bits_ >>= 8;
      count_ = count_ >= 8 ? count_ - 8 : 0;
    }
    return next_;
  }

 private:
  std::uint8_t* next_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

}  // namespace corvane::tools::image
