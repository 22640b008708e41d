#include "tools/image/deflate_encoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <span>

namespace corvane::tools::image {
namespace {

static_assert(std::endian::native == std::endian::little);

constexpr std::uint32_t kWindow = 32768;
constexpr unsigned kMinMatch = 4;  // what the hash covers
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kHashBits = 15;
// Matches up to this long have every position indexed, as usual; in longer
// ones (runs, mostly) only the last few, which is where the time goes.
constexpr unsigned kIndexWholeMatchUpTo = 24;
constexpr std::size_t kBlockInputBytes = 64 * 1024;
constexpr std::size_t kMaxBlockSequences = 16 * 1024;
constexpr std::size_t kMaxStoredBlock = 65535;

constexpr unsigned kLiteralLengthSymbols = 286;
constexpr unsigned kDistanceSymbols = 30;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kMaxPrecodeLength = 7;

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint32_t hash4(std::uint32_t v) {
  return (v * 0x1E35A7BDu) >> (32 - kHashBits);
}

// How far a and b agree, up to `limit` bytes.
unsigned match_length(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
  unsigned n = 0;
  while (n + 8 <= limit) {
    const std::uint64_t diff = load64(a + n) ^ load64(b + n);
    if (diff != 0) return n + static_cast<unsigned>(std::countr_zero(diff)) / 8;
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

struct SymbolCode {
  std::uint16_t symbol;
  std::uint8_t extra_bits;
  std::uint16_t extra_value;
};

constexpr std::array<SymbolCode, kMaxMatch + 1> kLengthCodes = [] {
  constexpr std::array<std::uint16_t, 29> base = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr std::array<std::uint8_t, 29> extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  std::array<SymbolCode, kMaxMatch + 1> table{};
  for (unsigned len = 3; len <= kMaxMatch; ++len) {
    unsigned i = 28;
    while (base[i] > len) --i;
    table[len] = {static_cast<std::uint16_t>(257 + i), extra[i],
                  static_cast<std::uint16_t>(len - base[i])};
  }
  return table;
}();

SymbolCode distance_code(unsigned distance) {
  if (distance <= 4) return {static_cast<std::uint16_t>(distance - 1), 0, 0};
  const unsigned d = distance - 1;
  const unsigned top = 31 - static_cast<unsigned>(std::countl_zero(d));  // >= 2
  const unsigned extra_bits = top - 1;
  return {static_cast<std::uint16_t>(2 * top + ((d >> extra_bits) & 1)),
          static_cast<std::uint8_t>(extra_bits),
          static_cast<std::uint16_t>(d & ((1u << extra_bits) - 1))};
}

// Huffman code lengths for `counts`, none longer than `max_length`. A single
// used symbol gets length 1.
void huffman_lengths(const std::uint32_t* counts, unsigned symbol_count, unsigned max_length,
                     std::uint8_t* lengths) {
  std::fill_n(lengths, symbol_count, std::uint8_t{0});
  std::array<std::uint16_t, kLiteralLengthSymbols> leaves;  // used symbols, rarest first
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
  std::array<std::uint64_t, 2 * kLiteralLengthSymbols> weight;
  std::array<std::uint16_t, 2 * kLiteralLengthSymbols> parent;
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
  std::array<std::uint8_t, 2 * kLiteralLengthSymbols> depth;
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

// Canonical codes for `lengths`, bit-reversed for a least-significant-first
// stream.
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

// Least significant bit first into a buffer with room to spare.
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
    std::memcpy(next_, data, size);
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

struct PrecodeItem {
  std::uint8_t symbol;  // 0..15 a length; 16, 17, 18 a run
  std::uint8_t extra;
};

constexpr std::array<std::uint8_t, 19> kPrecodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr std::array<std::uint8_t, 19> kPrecodeExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 2, 3, 7};

// Code lengths run-length coded the way a block header carries them.
unsigned run_length_code(const std::uint8_t* lengths, unsigned count, PrecodeItem* items) {
  unsigned n = 0;
  for (unsigned i = 0; i < count;) {
    const std::uint8_t len = lengths[i];
    unsigned run = 1;
    while (i + run < count && lengths[i + run] == len) ++run;
    i += run;
    if (len == 0) {
      for (; run >= 11; run -= std::min(run, 138u)) {
        items[n++] = {18, static_cast<std::uint8_t>(std::min(run, 138u) - 11)};
      }
      if (run >= 3) {
        items[n++] = {17, static_cast<std::uint8_t>(run - 3)};
        run = 0;
      }
    } else {
      items[n++] = {len, 0};
      for (--run; run >= 3; run -= std::min(run, 6u)) {
        items[n++] = {16, static_cast<std::uint8_t>(std::min(run, 6u) - 3)};
      }
    }
    for (; run > 0; --run) items[n++] = {len, 0};
  }
  return n;
}

// One block for `size` bytes at `block`, described by `sequences`: dynamic
// Huffman codes, or stored when that is smaller.
template <class Seq>
void write_block(BitSink& out, const std::uint8_t* block, std::size_t size,
                 std::span<const Seq> sequences, bool final) {
  // A local copy stays in registers through the symbol loop.
  BitSink sink = out;
  struct WriteBack {
    BitSink& to;
    BitSink& from;
    ~WriteBack() { to = from; }
  } write_back{out, sink};
  std::array<std::uint32_t, kLiteralLengthSymbols> literal_counts{};
  std::array<std::uint32_t, kDistanceSymbols> distance_counts{};
  std::uint64_t extra_bits = 0;
  const std::uint8_t* p = block;
  for (const Seq& seq : sequences) {
    for (std::uint32_t k = 0; k < seq.literals; ++k) ++literal_counts[p[k]];
    p += seq.literals;
    if (seq.length == 0) continue;
    const SymbolCode length = kLengthCodes[seq.length];
    const SymbolCode distance = distance_code(seq.distance);
    ++literal_counts[length.symbol];
    ++distance_counts[distance.symbol];
    extra_bits += length.extra_bits + distance.extra_bits;
    p += seq.length;
  }
  literal_counts[kEndOfBlock] = 1;

  std::array<std::uint8_t, kLiteralLengthSymbols + kDistanceSymbols> lengths{};
  std::uint8_t* literal_lengths = lengths.data();
  std::uint8_t* distance_lengths = lengths.data() + kLiteralLengthSymbols;
  huffman_lengths(literal_counts.data(), kLiteralLengthSymbols, kMaxCodeLength, literal_lengths);
  huffman_lengths(distance_counts.data(), kDistanceSymbols, kMaxCodeLength, distance_lengths);
  // No matches: one unused distance code keeps every decoder content.
  if (std::all_of(distance_lengths, distance_lengths + kDistanceSymbols,
                  [](std::uint8_t l) { return l == 0; })) {
    distance_lengths[0] = 1;
  }

  unsigned literal_count = kLiteralLengthSymbols;
  while (literal_lengths[literal_count - 1] == 0) --literal_count;
  unsigned distance_count = kDistanceSymbols;
  while (distance_lengths[distance_count - 1] == 0) --distance_count;
  // The header sends both code length lists back to back.
  std::array<std::uint8_t, kLiteralLengthSymbols + kDistanceSymbols> sent{};
  std::copy_n(literal_lengths, literal_count, sent.begin());
  std::copy_n(distance_lengths, distance_count, sent.begin() + literal_count);
  std::array<PrecodeItem, kLiteralLengthSymbols + kDistanceSymbols> items;
  const unsigned item_count =
      run_length_code(sent.data(), literal_count + distance_count, items.data());
  std::array<std::uint32_t, 19> precode_counts{};
  for (unsigned i = 0; i < item_count; ++i) ++precode_counts[items[i].symbol];
  std::array<std::uint8_t, 19> precode_lengths{};
  huffman_lengths(precode_counts.data(), 19, kMaxPrecodeLength, precode_lengths.data());
  unsigned precode_count = 19;
  while (precode_count > 4 && precode_lengths[kPrecodeOrder[precode_count - 1]] == 0) {
    --precode_count;
  }

  std::uint64_t dynamic_bits = 3 + 5 + 5 + 4 + 3 * precode_count + extra_bits;
  for (unsigned i = 0; i < item_count; ++i) {
    dynamic_bits += precode_lengths[items[i].symbol] + kPrecodeExtraBits[items[i].symbol];
  }
  for (unsigned s = 0; s < kLiteralLengthSymbols; ++s) {
    dynamic_bits += std::uint64_t{literal_counts[s]} * literal_lengths[s];
  }
  for (unsigned s = 0; s < kDistanceSymbols; ++s) {
    dynamic_bits += std::uint64_t{distance_counts[s]} * distance_lengths[s];
  }
  const std::size_t stored_blocks =
      std::max<std::size_t>(1, (size + kMaxStoredBlock - 1) / kMaxStoredBlock);
  const std::uint64_t stored_bits = 8 * (size + 5 * stored_blocks) + 7;

  if (stored_bits <= dynamic_bits) {
    std::size_t done = 0;
    do {
      const std::size_t n = std::min(size - done, kMaxStoredBlock);
      sink.put(final && done + n == size ? 1 : 0, 1);
      sink.put(0, 2);
      sink.align_to_byte();
      const std::uint8_t lengths_field[4] = {
          static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
      sink.put_bytes(lengths_field, 4);
      sink.put_bytes(block + done, n);
      done += n;
    } while (done < size);
    return;
  }

  std::array<std::uint16_t, kLiteralLengthSymbols> literal_codes;
  std::array<std::uint16_t, kDistanceSymbols> distance_codes;
  std::array<std::uint16_t, 19> precode_codes;
  canonical_codes(literal_lengths, kLiteralLengthSymbols, literal_codes.data());
  canonical_codes(distance_lengths, kDistanceSymbols, distance_codes.data());
  canonical_codes(precode_lengths.data(), 19, precode_codes.data());

  sink.put(final ? 1 : 0, 1);
  sink.put(2, 2);  // dynamic Huffman codes
  sink.put(literal_count - 257, 5);
  sink.put(distance_count - 1, 5);
  sink.put(precode_count - 4, 4);
  for (unsigned i = 0; i < precode_count; ++i) sink.put(precode_lengths[kPrecodeOrder[i]], 3);
  for (unsigned i = 0; i < item_count; ++i) {
    const unsigned symbol = items[i].symbol;
    sink.put(precode_codes[symbol], precode_lengths[symbol]);
    sink.put(items[i].extra, kPrecodeExtraBits[symbol]);
  }

  // Code and length of each literal in one word; two literals per write.
  std::array<std::uint32_t, 256> literal_words;
  for (unsigned b = 0; b < 256; ++b) {
    literal_words[b] = literal_codes[b] | (std::uint32_t{literal_lengths[b]} << 16);
  }
  auto put_literals = [&](const std::uint8_t* at, std::uint32_t count) {
    std::uint32_t k = 0;
    for (; k + 2 <= count; k += 2) {
      const std::uint32_t first = literal_words[at[k]], second = literal_words[at[k + 1]];
      const unsigned first_length = first >> 16;
      sink.put((first & 0xFFFF) | (std::uint64_t{second & 0xFFFF} << first_length),
               first_length + (second >> 16));
    }
    if (k < count) sink.put(literal_words[at[k]] & 0xFFFF, literal_words[at[k]] >> 16);
  };
  p = block;
  for (const Seq& seq : sequences) {
    put_literals(p, seq.literals);
    p += seq.literals;
    if (seq.length == 0) continue;
    const SymbolCode length = kLengthCodes[seq.length];
    const SymbolCode distance = distance_code(seq.distance);
    sink.put(literal_codes[length.symbol] |
                 (std::uint64_t{length.extra_value} << literal_lengths[length.symbol]),
             literal_lengths[length.symbol] + length.extra_bits);
    sink.put(distance_codes[distance.symbol] |
                 (std::uint64_t{distance.extra_value} << distance_lengths[distance.symbol]),
             distance_lengths[distance.symbol] + distance.extra_bits);
    p += seq.length;
  }
  sink.put(literal_codes[kEndOfBlock], literal_lengths[kEndOfBlock]);
}

}  // namespace

DeflateEncoder::DeflateEncoder() : head_(std::size_t{1} << kHashBits, 0) {
  sequences_.reserve(kMaxBlockSequences + 1);
}

void DeflateEncoder::compress(std::span<const std::uint8_t> data, bool ends_stream,
                              std::vector<std::uint8_t>& out) {
  const std::uint8_t* const in = data.data();
  const std::size_t n = data.size();
  // Worst case: every block stored, plus headers, the sync block and the
  // slack BitSink writes ahead.
  const std::size_t bound = n + 5 * (n / kMaxStoredBlock + 2) + n / kBlockInputBytes * 400 + 1024;
  if (scratch_.size() < bound) scratch_.resize(bound);
  BitSink sink(scratch_.data());

  // Table entries are position + offset_. Moving offset_ past everything
  // stored so far forgets earlier data without clearing the table.
  if (offset_ > UINT32_MAX - n - 2 * kWindow) {
    std::fill(head_.begin(), head_.end(), 0u);
    offset_ = 0;
  }
  offset_ += kWindow + 1;
  const std::uint32_t base = offset_;
  offset_ += static_cast<std::uint32_t>(n);

  sequences_.clear();
  std::size_t block_start = 0, literal_start = 0, i = 0;
  auto flush_block = [&](std::size_t end, bool final) {
    sequences_.push_back({static_cast<std::uint32_t>(end - literal_start), 0, 0});
    write_block<Sequence>(sink, in + block_start, end - block_start, sequences_, final);
    sequences_.clear();
    block_start = literal_start = end;
  };
  auto index = [&](std::size_t at) {
    head_[hash4(load32(in + at))] = base + static_cast<std::uint32_t>(at);
  };

  while (i + kMinMatch <= n) {
    if (i - block_start >= kBlockInputBytes || sequences_.size() >= kMaxBlockSequences) {
      flush_block(i, false);
    }
    const std::uint32_t v = load32(in + i);
    std::uint32_t& slot = head_[hash4(v)];
    const std::uint32_t candidate = slot;
    slot = base + static_cast<std::uint32_t>(i);
    if (candidate >= base) {
      const std::uint32_t distance = base + static_cast<std::uint32_t>(i) - candidate;
      const std::uint8_t* earlier = in + (candidate - base);
      if (distance <= kWindow && load32(earlier) == v) {
        const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, n - i));
        const unsigned length =
            kMinMatch + match_length(in + i + kMinMatch, earlier + kMinMatch, limit - kMinMatch);
        sequences_.push_back({static_cast<std::uint32_t>(i - literal_start),
                              static_cast<std::uint16_t>(length),
                              static_cast<std::uint16_t>(distance)});
        const std::size_t end = i + length;
        const std::size_t last_indexable = n - kMinMatch;
        std::size_t from = length <= kIndexWholeMatchUpTo ? i + 1 : end - 3;
        for (; from < end && from <= last_indexable; ++from) index(from);
        i = literal_start = end;
        continue;
      }
    }
    ++i;
  }
  flush_block(n, ends_stream);

  if (!ends_stream) {
    sink.put(0, 3);  // an empty stored block: not final, type 0
    sink.align_to_byte();
    constexpr std::uint8_t kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
    sink.put_bytes(kEmpty, 4);
  }
  const std::uint8_t* const end = sink.finish();
  const std::uint8_t* const begin = scratch_.data();
  out.insert(out.end(), begin, end);
}

}  // namespace corvane::tools::image
