#include "tools/image/deflate_join.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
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

// A canonical Huffman code: short codes through one table lookup, longer ones
// bit by bit.
class HuffmanDecoder {
 public:
  static constexpr int kInvalid = -1;

  bool build(const std::uint8_t* lengths, unsigned symbol_count) {
    counts_.fill(0);
    for (unsigned s = 0; s < symbol_count; ++s) ++counts_[lengths[s]];
    counts_[0] = 0;
    // Over-subscribed codes are invalid; incomplete ones are allowed (a
    // single distance code is common).
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      left = (left << 1) - counts_[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxCodeLength + 2> offsets{};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + counts_[len]);
    }
    std::array<std::uint32_t, kMaxCodeLength + 1> next_code{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      code = (code + counts_[len - 1]) << 1;
      next_code[len] = code;
    }
    fast_.fill(0);
    for (unsigned s = 0; s < symbol_count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      sorted_[offsets[len]++] = static_cast<std::uint16_t>(s);
      const std::uint32_t reversed = reverse_bits(next_code[len]++, len);
      if (len <= kFastBits) {
        for (std::uint32_t i = reversed; i < fast_.size(); i += 1u << len) {
          fast_[i] = static_cast<std::uint16_t>((s << 4) | len);
        }
      }
    }
    return true;
  }

  // Needs up to 15 buffered bits.
  int decode(BitReader& in) const {
    const std::uint16_t entry = fast_[in.peek(kFastBits)];
    if (entry != 0) {
      in.skip(entry & 15);
      return entry >> 4;
    }
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      code |= static_cast<int>(in.take(1));
      const int count = counts_[len];
      if (code - count < first) return sorted_[static_cast<std::size_t>(index + code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return kInvalid;
  }

 private:
  static constexpr unsigned kFastBits = 10;

  static std::uint32_t reverse_bits(std::uint32_t code, unsigned len) {
    std::uint32_t out = 0;
    for (unsigned i = 0; i < len; ++i) {
      out = (out << 1) | (code & 1);
      code >>= 1;
    }
    return out;
  }

  // Entry: symbol << 4 | code length; 0 sends the lookup down the slow path.
  std::array<std::uint16_t, 1u << kFastBits> fast_{};
  std::array<std::uint16_t, kMaxCodeLength + 1> counts_{};
  std::array<std::uint16_t, 288> sorted_{};
};

constexpr unsigned kLiteralLengthSymbols = 288;
constexpr unsigned kDistanceSymbols = 32;
constexpr int kEndOfBlock = 256;

constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Walks the symbols of one Huffman-coded block up to its end-of-block code.
bool skip_huffman_data(BitReader& in, const HuffmanDecoder& literal_lengths,
                       const HuffmanDecoder& distances) {
  for (;;) {
    if (!in.refill()) return false;
    const int symbol = literal_lengths.decode(in);
    if (symbol < kEndOfBlock) {
      if (symbol < 0) return false;
      continue;
    }
    if (symbol == kEndOfBlock) return true;
    const auto length_index = static_cast<std::size_t>(symbol - 257);
    if (length_index >= kLengthExtraBits.size()) return false;
    in.skip(kLengthExtraBits[length_index]);
    const int distance = distances.decode(in);
    if (distance < 0 || distance >= 30) return false;
    in.skip(distance < 4 ? 0 : static_cast<unsigned>(distance / 2 - 1));
    if (in.past_end()) return false;
  }
}

bool read_dynamic_codes(BitReader& in, HuffmanDecoder& literal_lengths, HuffmanDecoder& distances) {
  in.refill();
  const unsigned literal_count = in.take(5) + 257;
  const unsigned distance_count = in.take(5) + 1;
  const unsigned precode_count = in.take(4) + 4;
  if (literal_count > 286 || distance_count > 30) return false;

  static constexpr std::array<std::uint8_t, 19> kPrecodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, 19> precode_lengths{};
  for (unsigned i = 0; i < precode_count; ++i) {
    in.refill();
    precode_lengths[kPrecodeOrder[i]] = static_cast<std::uint8_t>(in.take(3));
  }
  HuffmanDecoder precode;
  if (!precode.build(precode_lengths.data(), precode_lengths.size())) return false;

  std::array<std::uint8_t, kLiteralLengthSymbols + kDistanceSymbols> lengths{};
  const unsigned total = literal_count + distance_count;
  for (unsigned i = 0; i < total;) {
    if (!in.refill()) return false;
    const int symbol = precode.decode(in);
    if (symbol < 0) return false;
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
  if (lengths[kEndOfBlock] == 0 || in.past_end()) return false;
  return literal_lengths.build(lengths.data(), literal_count) &&
         distances.build(lengths.data() + literal_count, distance_count);
}

void use_fixed_codes(HuffmanDecoder& literal_lengths, HuffmanDecoder& distances) {
  std::array<std::uint8_t, kLiteralLengthSymbols> lengths{};
  for (unsigned s = 0; s < kLiteralLengthSymbols; ++s) {
    lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  }
  literal_lengths.build(lengths.data(), kLiteralLengthSymbols);
  std::array<std::uint8_t, kDistanceSymbols> distance_lengths;
  distance_lengths.fill(5);
  distances.build(distance_lengths.data(), kDistanceSymbols);
}

struct FinalBlock {
  std::uint64_t header_bit;  // where its final-block mark sits
  std::uint64_t end_bit;     // just past its last bit
};

std::optional<FinalBlock> find_final_block(const std::vector<std::uint8_t>& stream) {
  BitReader in(stream.data(), stream.size());
  HuffmanDecoder literal_lengths;
  HuffmanDecoder distances;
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

bool make_joinable(std::vector<std::uint8_t>& stream) {
  const std::optional<FinalBlock> last = find_final_block(stream);
  if (!last || (last->end_bit + 7) / 8 != stream.size()) return false;

  stream[last->header_bit / 8] &= static_cast<std::uint8_t>(~(1u << (last->header_bit % 8)));
  const unsigned used_in_last_byte = last->end_bit % 8;
  if (used_in_last_byte != 0) {
    stream.back() &= static_cast<std::uint8_t>((1u << used_in_last_byte) - 1);
  }
  // An empty stored block: three header bits (not final, type 0), padding to
  // the byte, then length 0 and its complement.
  const unsigned spare_bits = (8 - used_in_last_byte) % 8;
  if (spare_bits < 3) stream.push_back(0x00);
  for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) stream.push_back(b);
  return true;
}

}  // namespace corvane::tools::image
