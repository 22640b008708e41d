#pragma once
// Huffman codes as deflate uses them: length-limited, canonical.

#include <cstdint>

namespace corvane::tools::image {

inline constexpr unsigned kMaxHuffmanSymbols = 286;

// Code lengths for symbols used `counts` times (at most kMaxHuffmanSymbols),
// none longer than `max_length`; more frequent symbols never get longer codes.
// The code is complete when two or more symbols are used; a single used
// symbol gets length 1, unused symbols length 0.
void huffman_code_lengths(const std::uint32_t* counts, unsigned symbol_count, unsigned max_length,
                          std::uint8_t* lengths);

// The canonical code for `lengths`, bit-reversed for a stream that is
// written least significant bit first.
void canonical_codes(const std::uint8_t* lengths, unsigned symbol_count, std::uint16_t* codes);

}  // namespace corvane::tools::image
