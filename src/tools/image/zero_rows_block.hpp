#pragma once
// Deflate blocks for PNG rows whose filtered bytes are all zero (a row of one
// colour under a row just like it, as in the empty parts of a screen). Each
// such row is its filter type byte followed by zeros, which matches at
// distance one describe in a few bits per 258 bytes. A general compressor
// still looks at every byte of them; writing the block directly takes next to
// no time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::tools::image {

// Appends one dynamic-Huffman block holding, for each entry of `type_bytes`,
// that byte followed by `zero_bytes` zeros. `out` must end on a byte
// boundary. Unless `ends_stream`, an empty stored block follows, so the data
// again ends on a byte boundary with nothing pending and any raw deflate
// stream may come next; otherwise the block is marked final.
void append_zero_rows_block(std::vector<std::uint8_t>& out,
                            std::span<const std::uint8_t> type_bytes, std::size_t zero_bytes,
                            bool ends_stream);

}  // namespace corvane::tools::image
