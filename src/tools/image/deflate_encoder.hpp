#pragma once
// A fast deflate compressor for filtered screen images.
//
// Greedy LZ77 with one remembered position per hash of 4 bytes, and dynamic
// Huffman blocks (stored ones where those are smaller). Much of a
// screen filters to long runs of zeros, and this is where it differs from
// general fast compressors: inside a long match it does not index every
// position, so a run costs little more than a memcmp. It also controls how a
// piece ends, so pieces compressed on different threads can be joined into
// one stream.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/image/deflate_block_writer.hpp"

namespace corvane::tools::image {

class DeflateEncoder {
 public:
  DeflateEncoder();

  // Appends `data` (less than 2 GiB) as raw deflate blocks to `out`, which
  // must end on a byte boundary; matches never reach back before `data`. When `ends_stream`,
  // the last block is marked final; otherwise an empty stored block follows
  // (what a full flush writes), so the output ends on a byte boundary with
  // nothing pending and any raw deflate data may follow.
  void compress(std::span<const std::uint8_t> data, bool ends_stream,
                std::vector<std::uint8_t>& out);

 private:
  std::vector<std::uint32_t> head_;  // hash of 4 bytes -> position + offset_
  std::uint32_t offset_ = 0;         // entries below it belong to earlier data
  std::vector<LzSequence> sequences_;
  std::vector<std::uint8_t> scratch_;  // the blocks, before they go to `out`
};

}  // namespace corvane::tools::image
