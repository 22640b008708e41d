#pragma once
// Deflate blocks from LZ77 sequences: dynamic Huffman codes, or stored when
// that is smaller.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tools/image/bit_sink.hpp"

namespace corvane::tools::image {

inline constexpr unsigned kMaxMatchLength = 258;
inline constexpr std::uint32_t kMaxMatchDistance = 32768;

struct LzSequence {
  std::uint32_t literals;  // literal bytes before the match
  std::uint16_t length;    // match length; 0 when only literals follow
  std::uint16_t distance;
};

// One block for the `size` bytes at `block`, which `sequences` describe in
// order (their literals and matches add up to `size`). Takes the sink by
// value and hands it back, so that it lives in registers meanwhile.
[[nodiscard]] BitSink write_deflate_block(BitSink sink, const std::uint8_t* block, std::size_t size,
                                          std::span<const LzSequence> sequences, bool final);

// An empty stored block, not final: what a full flush writes. Afterwards the
// data ends on a byte boundary with nothing pending.
void write_sync_block(BitSink& sink);

}  // namespace corvane::tools::image
