#include "tools/image/deflate_join.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>

namespace corvane::tools::image {
namespace {

// Reads the stream least significant bit first, as deflate packs it. Past the
// end it feeds zeros; the caller checks the position against the size.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size)
      : start_(data), next_(data), end_(data + size) {}

  // Afterwards at least 56 bits are buffered: enough for a length and a
  // distance with their extra bits. Returns false once the reading has
  // certainly gone past the end, which ends walks over corrupt data.
  bool refill() {
    if (end_ - next_ >= 8) {
      static_assert(std::endian::native == std::endian::little);
      std::uint64_t word;
      std::memcpy(&word, next_, 8);
      // Bits above `count_` may already hold the following bytes; OR-ing the
      // same bytes in again leaves them as they are.
      bits_ |= word << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return true;
    }
    while (count_ <= 56) {
      std::uint64_t byte = 0;
      if (next_ != end_) {
        byte = *next_++;
      } else {
        ++zeros_fed_;
      }
      bits_ |= byte << count_;
      count_ += 8;
    }
    // With at most 63 bits buffered, 9 bytes of zeros mean some were used.
    return zeros_fed_ < 9;
  }

  std::uint32_t peek(unsigned n) const {
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
  }
  void skip(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t v = peek(n);
    skip(n);
    return v;
  }

  std::uint64_t bit_position() const {
    return (static_cast<std::uint64_t>(next_ - start_) + zeros_fed_) * 8 - count_;
  }
  bool past_end() const { return bit_position() > static_cast<std::uint64_t>(end_ - start_) * 8; }

  void align_to_byte() { skip(count_ & 7); }

  // Continues at a byte offset, for skipping over stored data.
  void seek_to_byte(std::uint64_t offset) {
    const auto size = static_cast<std::uint64_t>(end_ - start_);
    zeros_fed_ = offset > size ? offset - size : 0;
    offset = std::min(offset, size);
    next_ = start_ + offset;
    bits_ = 0;
    count_ = 0;
  }

 private:
  const std::uint8_t* start_;
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  std::uint64_t zeros_fed_ = 0;
};

constexpr unsigned kMaxCodeLength = 15;

// What the walk does after a code: nothing more, read a distance, or end
// the block. kLink marks a primary table entry that leads to a subtable.
enum SymbolKind : std::uint32_t { kPlain = 0, kNeedsDistance = 1, kEndOfBlock = 2, kLink = 3 };

struct SymbolInfo {
  bool valid;
  SymbolKind kind;
  unsigned extra_bits;  // skipped together with the code
};

// Table entry: bits 0-5 how many bits to skip (code and extra bits), 6-7 the
// kind, 8 and up the symbol or, for a link, the subtable's start. An entry of
// 0 stands for a code that is not in the table.
constexpr std::uint32_t make_entry(unsigned skip_bits, SymbolKind kind, std::uint32_t value) {
  return skip_bits | (static_cast<std::uint32_t>(kind) << 6) | (value << 8);
}
constexpr unsigned entry_skip(std::uint32_t e) {
  return e & 63;
}
constexpr SymbolKind entry_kind(std::uint32_t e) {
  return static_cast<SymbolKind>((e >> 6) & 3);
}
constexpr std::uint32_t entry_value(std::uint32_t e) {
  return e >> 8;
}

constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
    table[b] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

// The low `len` bits of `code` in reverse order: deflate sends Huffman codes
// most significant bit first into a stream read from the least significant.
std::uint32_t reverse_bits(std::uint32_t code, unsigned len) {
  const std::uint32_t reversed16 =
      (std::uint32_t{kReversedBytes[code & 0xFF]} << 8) | kReversedBytes[(code >> 8) & 0xFF];
  return reversed16 >> (16 - len);
}

// A canonical Huffman code as a two-level lookup table: codes up to
// kPrimaryBits long resolve in one lookup, longer ones through a subtable per
// shared prefix.
template <unsigned kPrimaryBits, unsigned kMaxSymbols>
class HuffmanTable {
 public:
  using Describe = SymbolInfo (*)(unsigned symbol);

  bool build(const std::uint8_t* lengths, unsigned symbol_count, Describe describe) {
    std::array<unsigned, kMaxCodeLength + 1> counts{};
    unsigned longest = 0;
    for (unsigned s = 0; s < symbol_count; ++s) {
      ++counts[lengths[s]];
      longest = std::max<unsigned>(longest, lengths[s]);
    }
    counts[0] = 0;
    // Over-subscribed codes are invalid; incomplete ones are allowed (a
    // single distance code is common).
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      left = (left << 1) - static_cast<int>(counts[len]);
      if (left < 0) return false;
    }
    std::array<std::uint32_t, kMaxCodeLength + 1> next_code{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      code = (code + counts[len - 1]) << 1;
      next_code[len] = code;
    }

    primary_.fill(0);
    subtable_bits_ = longest > kPrimaryBits ? longest - kPrimaryBits : 0;
    std::size_t subtables_used = 0;
    for (unsigned s = 0; s < symbol_count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const std::uint32_t reversed = reverse_bits(next_code[len]++, len);
      const SymbolInfo info = describe(s);
      auto entry = [&](unsigned code_bits) {
        return info.valid ? make_entry(code_bits + info.extra_bits, info.kind, s) : 0;
      };
      if (len <= kPrimaryBits) {
        for (std::uint32_t i = reversed; i < primary_.size(); i += 1u << len) {
          primary_[i] = entry(len);
        }
        continue;
      }
      std::uint32_t& link = primary_[reversed & (primary_.size() - 1)];
      if (entry_kind(link) != kLink) {
        const std::size_t size = std::size_t{1} << subtable_bits_;
        if (subtables_used + size > subtables_.size()) return false;
        std::fill_n(subtables_.begin() + static_cast<std::ptrdiff_t>(subtables_used), size, 0);
        link = make_entry(kPrimaryBits, kLink, static_cast<std::uint32_t>(subtables_used));
        subtables_used += size;
      }
      const unsigned rest = len - kPrimaryBits;
      for (std::uint32_t i = reversed >> kPrimaryBits; i < (1u << subtable_bits_);
           i += 1u << rest) {
        subtables_[entry_value(link) + i] = entry(rest);
      }
    }
    return true;
  }

  // Reads one code and skips it with its extra bits. Needs 15 bits plus the
  // extra bits buffered. Returns the entry; 0 for a code not in the table.
  std::uint32_t decode(BitReader& in) const {
    std::uint32_t e = primary_[in.peek(kPrimaryBits)];
    if (entry_kind(e) == kLink) {
      in.skip(kPrimaryBits);
      e = subtables_[entry_value(e) + in.peek(subtable_bits_)];
    }
    in.skip(entry_skip(e));
    return e;
  }

 private:
  // Every code longer than the primary bits may need a subtable of its own.
  static constexpr std::size_t kSubtableCapacity =
      kMaxCodeLength > kPrimaryBits ? kMaxSymbols << (kMaxCodeLength - kPrimaryBits) : 0;

  std::array<std::uint32_t, std::size_t{1} << kPrimaryBits> primary_{};
  std::array<std::uint32_t, kSubtableCapacity> subtables_{};
  unsigned subtable_bits_ = 0;
};

constexpr unsigned kLiteralLengthSymbols = 288;
constexpr unsigned kDistanceSymbols = 32;
constexpr unsigned kPrecodeSymbols = 19;

using LiteralLengthTable = HuffmanTable<10, kLiteralLengthSymbols>;
using DistanceTable = HuffmanTable<8, kDistanceSymbols>;
using PrecodeTable = HuffmanTable<7, kPrecodeSymbols>;

SymbolInfo describe_literal_length(unsigned s) {
  static constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {
      0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  if (s < 256) return {true, kPlain, 0};
  if (s == 256) return {true, kEndOfBlock, 0};
  if (s - 257 < kLengthExtraBits.size()) return {true, kNeedsDistance, kLengthExtraBits[s - 257]};
  return {false, kPlain, 0};
}

SymbolInfo describe_distance(unsigned s) {
  if (s >= 30) return {false, kPlain, 0};
  return {true, kPlain, s < 4 ? 0 : s / 2 - 1};
}

SymbolInfo describe_precode(unsigned) {
  return {true, kPlain, 0};
}

// Walks the symbols of one Huffman-coded block up to its end-of-block code.
bool skip_huffman_data(BitReader& stream, const LiteralLengthTable& literal_lengths,
                       const DistanceTable& distances) {
  // A local copy stays in registers; the hot loop is a chain of lookups.
  BitReader in = stream;
  bool ok = false;
  for (;;) {
    if (!in.refill()) break;
    const std::uint32_t e = literal_lengths.decode(in);
    const SymbolKind kind = entry_kind(e);
    if (kind == kPlain) {
      if (entry_skip(e) == 0) break;
      continue;
    }
    if (kind == kNeedsDistance) {
      if (entry_skip(distances.decode(in)) == 0) break;
      continue;
    }
    ok = kind == kEndOfBlock;  // subtables hold no links
    break;
  }
  stream = in;
  return ok;
}

bool read_dynamic_codes(BitReader& in, LiteralLengthTable& literal_lengths,
                        DistanceTable& distances) {
  in.refill();
  const unsigned literal_count = in.take(5) + 257;
  const unsigned distance_count = in.take(5) + 1;
  const unsigned precode_count = in.take(4) + 4;
  if (literal_count > 286 || distance_count > 30) return false;

  static constexpr std::array<std::uint8_t, 19> kPrecodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, kPrecodeSymbols> precode_lengths{};
  for (unsigned i = 0; i < precode_count; ++i) {
    in.refill();
    precode_lengths[kPrecodeOrder[i]] = static_cast<std::uint8_t>(in.take(3));
  }
  PrecodeTable precode;
  if (!precode.build(precode_lengths.data(), kPrecodeSymbols, describe_precode)) return false;

  std::array<std::uint8_t, kLiteralLengthSymbols + kDistanceSymbols> lengths{};
  const unsigned total = literal_count + distance_count;
  for (unsigned i = 0; i < total;) {
    if (!in.refill()) return false;
    const std::uint32_t e = precode.decode(in);
    if (entry_skip(e) == 0) return false;
    const std::uint32_t symbol = entry_value(e);
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + in.take(2);
    } else if (symbol == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (repeat > total - i) return false;
    for (; repeat > 0; --repeat) lengths[i++] = value;
  }
  if (lengths[256] == 0 || in.past_end()) return false;
  return literal_lengths.build(lengths.data(), literal_count, describe_literal_length) &&
         distances.build(lengths.data() + literal_count, distance_count, describe_distance);
}

void use_fixed_codes(LiteralLengthTable& literal_lengths, DistanceTable& distances) {
  std::array<std::uint8_t, kLiteralLengthSymbols> lengths{};
  for (unsigned s = 0; s < kLiteralLengthSymbols; ++s) {
    lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  }
  literal_lengths.build(lengths.data(), kLiteralLengthSymbols, describe_literal_length);
  std::array<std::uint8_t, kDistanceSymbols> distance_lengths;
  distance_lengths.fill(5);
  distances.build(distance_lengths.data(), kDistanceSymbols, describe_distance);
}

struct FinalBlock {
  std::uint64_t header_bit;  // where its final-block mark sits
  std::uint64_t end_bit;     // just past its last bit
};

std::optional<FinalBlock> find_final_block(const std::uint8_t* data, std::size_t size,
                                           LiteralLengthTable& literal_lengths,
                                           DistanceTable& distances) {
  BitReader in(data, size);
  for (;;) {
    if (!in.refill()) return std::nullopt;
    const std::uint64_t header_bit = in.bit_position();
    const bool final = in.take(1) != 0;
    const unsigned type = in.take(2);
    if (type == 0) {
      in.align_to_byte();
      const std::uint32_t length = in.take(16);
      const std::uint32_t complement = in.take(16);
      if ((length ^ complement) != 0xFFFF) return std::nullopt;
      in.seek_to_byte(in.bit_position() / 8 + length);
    } else if (type == 1 || type == 2) {
      if (type == 1) {
        use_fixed_codes(literal_lengths, distances);
      } else if (!read_dynamic_codes(in, literal_lengths, distances)) {
        return std::nullopt;
      }
      if (!skip_huffman_data(in, literal_lengths, distances)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (in.past_end()) return std::nullopt;
    if (final) return FinalBlock{header_bit, in.bit_position()};
  }
}

}  // namespace

struct DeflateJoiner::Tables {
  LiteralLengthTable literal_lengths;
  DistanceTable distances;
};

DeflateJoiner::DeflateJoiner() : tables_(std::make_unique<Tables>()) {}
DeflateJoiner::~DeflateJoiner() = default;

bool DeflateJoiner::make_joinable(std::vector<std::uint8_t>& buffer, std::size_t stream_start) {
  if (stream_start > buffer.size()) return false;
  const std::size_t size = buffer.size() - stream_start;
  const std::optional<FinalBlock> last = find_final_block(
      buffer.data() + stream_start, size, tables_->literal_lengths, tables_->distances);
  if (!last || (last->end_bit + 7) / 8 != size) return false;

  std::uint8_t* stream = buffer.data() + stream_start;
  stream[last->header_bit / 8] &= static_cast<std::uint8_t>(~(1u << (last->header_bit % 8)));
  const unsigned used_in_last_byte = last->end_bit % 8;
  if (used_in_last_byte != 0) {
    buffer.back() &= static_cast<std::uint8_t>((1u << used_in_last_byte) - 1);
  }
  // An empty stored block: three header bits (not final, type 0), padding to
  // the byte, then length 0 and its complement.
  const unsigned spare_bits = (8 - used_in_last_byte) % 8;
  if (spare_bits < 3) buffer.push_back(0x00);
  for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) buffer.push_back(b);
  return true;
}

}  // namespace corvane::tools::image
