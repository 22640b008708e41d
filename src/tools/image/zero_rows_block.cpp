#include "tools/image/zero_rows_block.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace corvane::tools::image {
namespace {

// Least significant bit first, as deflate packs its bits.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void put(std::uint32_t value, unsigned bit_count) {
    bits_ |= std::uint64_t{value} << count_;
    count_ += bit_count;
    while (count_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }

  void align_to_byte() {
    if (count_ > 0) put(0, 8 - count_);
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMaxMatchSymbol = 285;
constexpr unsigned kMinMatch = 3;

// Length symbols 257..284: first length and extra bits of each.
constexpr std::array<std::uint16_t, 28> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10, 11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43, 51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227};
constexpr std::array<std::uint8_t, 28> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

struct LengthCode {
  unsigned symbol;
  unsigned extra_bits;
  unsigned extra_value;
};

LengthCode length_code(unsigned length) {
  if (length == kMaxMatch) return {kMaxMatchSymbol, 0, 0};
  const auto it = std::upper_bound(kLengthBase.begin(), kLengthBase.end(), length) - 1;
  const auto index = static_cast<std::size_t>(it - kLengthBase.begin());
  return {257 + static_cast<unsigned>(index), kLengthExtraBits[index], length - *it};
}

// Code lengths of a Huffman code for the symbols with non-zero counts (at
// least two of them; with so few symbols no length exceeds 15).
template <std::size_t N>
std::array<std::uint8_t, N> huffman_lengths(const std::array<std::uint64_t, N>& counts) {
  struct Node {
    std::uint64_t weight;
    std::vector<unsigned> symbols;
  };
  std::vector<Node> nodes;
  for (unsigned s = 0; s < N; ++s) {
    if (counts[s] > 0) nodes.push_back({counts[s], {s}});
  }
  std::array<std::uint8_t, N> lengths{};
  while (nodes.size() > 1) {
    std::sort(nodes.begin(), nodes.end(),
              [](const Node& a, const Node& b) { return a.weight > b.weight; });
    Node lighter = std::move(nodes.back());
    nodes.pop_back();
    Node& heavier = nodes.back();
    for (unsigned s : lighter.symbols) ++lengths[s];
    for (unsigned s : heavier.symbols) ++lengths[s];
    heavier.weight += lighter.weight;
    heavier.symbols.insert(heavier.symbols.end(), lighter.symbols.begin(), lighter.symbols.end());
  }
  return lengths;
}

// Canonical codes for the lengths, bit-reversed for writing.
template <std::size_t N>
std::array<std::uint16_t, N> canonical_codes(const std::array<std::uint8_t, N>& lengths) {
  std::array<unsigned, 16> counts{};
  for (std::uint8_t len : lengths) ++counts[len];
  counts[0] = 0;
  std::array<unsigned, 16> next{};
  unsigned code = 0;
  for (unsigned len = 1; len < 16; ++len) {
    code = (code + counts[len - 1]) << 1;
    next[len] = code;
  }
  std::array<std::uint16_t, N> codes{};
  for (std::size_t s = 0; s < N; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    unsigned c = next[len]++, reversed = 0;
    for (unsigned i = 0; i < len; ++i, c >>= 1) reversed = (reversed << 1) | (c & 1);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
  return codes;
}

struct PrecodeItem {
  unsigned symbol;  // 0..15 a length; 16, 17, 18 a run
  unsigned extra;
};

// The code lengths, run-length coded the way the block header wants them.
std::vector<PrecodeItem> run_length_code(const std::vector<std::uint8_t>& lengths) {
  std::vector<PrecodeItem> items;
  for (std::size_t i = 0; i < lengths.size();) {
    const std::uint8_t len = lengths[i];
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == len) ++run;
    std::size_t left = run;
    if (len == 0) {
      while (left >= 11) {
        const std::size_t n = std::min<std::size_t>(left, 138);
        items.push_back({18, static_cast<unsigned>(n - 11)});
        left -= n;
      }
      if (left >= 3) {
        items.push_back({17, static_cast<unsigned>(left - 3)});
        left = 0;
      }
    } else {
      items.push_back({len, 0});
      --left;
      while (left >= 3) {
        const std::size_t n = std::min<std::size_t>(left, 6);
        items.push_back({16, static_cast<unsigned>(n - 3)});
        left -= n;
      }
    }
    for (; left > 0; --left) items.push_back({len, 0});
    i += run;
  }
  return items;
}

constexpr std::array<std::uint8_t, 19> kPrecodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

// A complete code over the precode symbols in use, shortest codes to the
// most frequent: the header is tiny, so a balanced code is good enough.
std::array<std::uint8_t, 19> precode_lengths(const std::vector<PrecodeItem>& items) {
  std::array<std::uint64_t, 19> counts{};
  for (const PrecodeItem& item : items) ++counts[item.symbol];
  std::array<unsigned, 19> order;
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](unsigned a, unsigned b) { return counts[a] > counts[b]; });
  const auto used = static_cast<unsigned>(
      std::count_if(counts.begin(), counts.end(), [](std::uint64_t c) { return c > 0; }));
  unsigned bits = 1;
  while ((1u << bits) < used) ++bits;
  const unsigned short_codes = (1u << bits) - used;  // these get one bit less
  std::array<std::uint8_t, 19> lengths{};
  for (unsigned i = 0; i < used; ++i) {
    lengths[order[i]] = static_cast<std::uint8_t>(i < short_codes ? bits - 1 : bits);
  }
  return lengths;
}

}  // namespace

void append_zero_rows_block(std::vector<std::uint8_t>& out,
                            std::span<const std::uint8_t> type_bytes, std::size_t zero_bytes,
                            bool ends_stream) {
  // Each row: its type byte and one zero as literals, then the other zeros
  // as matches at distance one, 258 bytes at a time; a rest too short for a
  // match stays literal.
  const std::size_t to_match = zero_bytes == 0 ? 0 : zero_bytes - 1;
  const std::size_t full_matches = to_match / kMaxMatch;
  const auto rest = static_cast<unsigned>(to_match % kMaxMatch);
  const bool rest_is_match = rest >= kMinMatch;
  const LengthCode rest_code = length_code(rest_is_match ? rest : kMinMatch);

  std::array<std::uint64_t, kMaxMatchSymbol + 1> counts{};
  for (std::uint8_t type : type_bytes) ++counts[type];
  const std::uint64_t rows = type_bytes.size();
  counts[0] += zero_bytes == 0 ? 0 : rows * (1 + (rest_is_match ? 0 : rest));
  counts[kMaxMatchSymbol] += rows * full_matches;
  if (rest_is_match) counts[rest_code.symbol] += rows;
  counts[kEndOfBlock] = 1;
  if (std::count_if(counts.begin(), counts.end(), [](std::uint64_t c) { return c > 0; }) < 2) {
    counts[kMaxMatchSymbol] += 1;  // a code needs two symbols; this one goes unused
  }
  const auto literal_lengths = huffman_lengths(counts);
  const auto literal_codes = canonical_codes(literal_lengths);
  // Only distance 1 (symbol 0) is used; a second symbol completes the code.
  const std::array<std::uint8_t, 2> distance_lengths = {1, 1};
  const std::uint32_t distance_one = 0;

  unsigned literal_count = kMaxMatchSymbol + 1;
  while (literal_count > 257 && literal_lengths[literal_count - 1] == 0) --literal_count;
  std::vector<std::uint8_t> all_lengths(literal_lengths.begin(),
                                        literal_lengths.begin() + literal_count);
  all_lengths.insert(all_lengths.end(), distance_lengths.begin(), distance_lengths.end());
  const std::vector<PrecodeItem> items = run_length_code(all_lengths);
  const auto pre_lengths = precode_lengths(items);
  const auto pre_codes = canonical_codes(pre_lengths);
  unsigned precode_count = 19;
  while (precode_count > 4 && pre_lengths[kPrecodeOrder[precode_count - 1]] == 0) --precode_count;

  BitWriter bits(out);
  bits.put(ends_stream ? 1 : 0, 1);
  bits.put(2, 2);  // dynamic Huffman codes
  bits.put(literal_count - 257, 5);
  bits.put(static_cast<std::uint32_t>(distance_lengths.size() - 1), 5);
  bits.put(precode_count - 4, 4);
  for (unsigned i = 0; i < precode_count; ++i) bits.put(pre_lengths[kPrecodeOrder[i]], 3);
  for (const PrecodeItem& item : items) {
    bits.put(pre_codes[item.symbol], pre_lengths[item.symbol]);
    if (item.symbol == 16) bits.put(item.extra, 2);
    if (item.symbol == 17) bits.put(item.extra, 3);
    if (item.symbol == 18) bits.put(item.extra, 7);
  }

  auto literal = [&](unsigned symbol) { bits.put(literal_codes[symbol], literal_lengths[symbol]); };
  for (std::uint8_t type : type_bytes) {
    literal(type);
    if (zero_bytes == 0) continue;
    literal(0);
    for (std::size_t m = 0; m < full_matches; ++m) {
      literal(kMaxMatchSymbol);
      bits.put(distance_one, 1);
    }
    if (rest_is_match) {
      literal(rest_code.symbol);
      bits.put(rest_code.extra_value, rest_code.extra_bits);
      bits.put(distance_one, 1);
    } else {
      for (unsigned i = 0; i < rest; ++i) literal(0);
    }
  }
  literal(kEndOfBlock);

  if (!ends_stream) {
    bits.put(0, 3);  // an empty stored block: not final, type 0
    bits.align_to_byte();
    for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) out.push_back(b);
  } else {
    bits.align_to_byte();
  }
}

}  // namespace corvane::tools::image
