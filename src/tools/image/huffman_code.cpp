#include "tools/image/huffman_code.hpp"

#include <algorithm>
#include <array>

namespace corvane::tools::image {
namespace {

constexpr unsigned kMaxSymbols = kMaxHuffmanSymbols;
constexpr unsigned kMaxCodeLength = 15;

}  // namespace

void huffman_code_lengths(const std::uint32_t* counts, unsigned symbol_count, unsigned max_length,
                          std::uint8_t* lengths) {
  std::fill_n(lengths, symbol_count, std::uint8_t{0});
  std::array<std::uint16_t, kMaxSymbols> leaves;  // used symbols, rarest first
  unsigned used = 0;
  for (unsigned s = 0; s < symbol_count; ++s) {
    if (counts[s] > 0) leaves[used++] = static_cast<std::uint16_t>(s);
  }
  if (used == 0) return;
  if (used == 1) {
    lengths[leaves[0]] = 1;
    return;
  }
  std::stable_sort(leaves.begin(), leaves.begin() + used,
                   [&](std::uint16_t a, std::uint16_t b) { return counts[a] < counts[b]; });

  // Two-queue Huffman: leaves in order, then the merged nodes, which come
  // out in order of weight by construction. Nodes 0..used-1 are leaves.
  std::array<std::uint64_t, 2 * kMaxSymbols> weight;
  std::array<std::uint16_t, 2 * kMaxSymbols> parent;
  for (unsigned i = 0; i < used; ++i) weight[i] = counts[leaves[i]];
  unsigned next_leaf = 0, next_node = used;
  auto take_lightest = [&](unsigned made) {
    if (next_leaf < used && (next_node >= made || weight[next_leaf] <= weight[next_node])) {
      return next_leaf++;
    }
    return next_node++;
  };
  for (unsigned made = used; made < 2 * used - 1; ++made) {
    const unsigned a = take_lightest(made);
    const unsigned b = take_lightest(made);
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<std::uint16_t>(made);
  }
  std::array<std::uint8_t, 2 * kMaxSymbols> depth;
  depth[2 * used - 2] = 0;
  std::array<unsigned, 64> per_length{};
  for (unsigned node = 2 * used - 2; node-- > 0;) {
    depth[node] = static_cast<std::uint8_t>(depth[parent[node]] + 1);
    if (node < used) ++per_length[std::min<unsigned>(depth[node], 63)];
  }

  // Too long codes: fold them to the limit, then lengthen shorter codes until
  // the code fits again (Kraft sum of exactly one).
  for (unsigned len = max_length + 1; len < per_length.size(); ++len) {
    per_length[max_length] += per_length[len];
    per_length[len] = 0;
  }
  std::uint64_t kraft = 0;
  for (unsigned len = 1; len <= max_length; ++len) {
    kraft += std::uint64_t{per_length[len]} << (max_length - len);
  }
  while (kraft > (std::uint64_t{1} << max_length)) {
    --per_length[max_length];
    for (unsigned len = max_length - 1; len > 0; --len) {
      if (per_length[len] > 0) {
        --per_length[len];
        per_length[len + 1] += 2;
        break;
      }
    }
    --kraft;
  }
  // Rarest symbols get the longest codes.
  unsigned leaf = 0;
  for (unsigned len = max_length; len > 0; --len) {
    for (unsigned k = 0; k < per_length[len]; ++k)
      lengths[leaves[leaf++]] = static_cast<std::uint8_t>(len);
  }
}

void canonical_codes(const std::uint8_t* lengths, unsigned symbol_count, std::uint16_t* codes) {
  std::array<unsigned, kMaxCodeLength + 2> per_length{};
  for (unsigned s = 0; s < symbol_count; ++s) ++per_length[lengths[s]];
  per_length[0] = 0;
  std::array<unsigned, kMaxCodeLength + 2> next{};
  unsigned code = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    code = (code + per_length[len - 1]) << 1;
    next[len] = code;
  }
  for (unsigned s = 0; s < symbol_count; ++s) {
    const unsigned len = lengths[s];
    unsigned c = len == 0 ? 0 : next[len]++, reversed = 0;
    for (unsigned i = 0; i < len; ++i, c >>= 1) reversed = (reversed << 1) | (c & 1);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
}

}  // namespace corvane::tools::image
