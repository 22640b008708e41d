#include "tools/image/deflate_block_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "tools/image/huffman_code.hpp"

namespace corvane::tools::image {
namespace {

constexpr unsigned kLiteralLengthSymbols = 286;
constexpr unsigned kDistanceSymbols = 30;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kMaxPrecodeLength = 7;
constexpr std::size_t kMaxStoredBlock = 65535;

struct SymbolCode {
  std::uint16_t symbol;
  std::uint8_t extra_bits;
  std::uint16_t extra_value;
};

constexpr std::array<SymbolCode, kMaxMatchLength + 1> kLengthCodes = [] {
  constexpr std::array<std::uint16_t, 29> base = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr std::array<std::uint8_t, 29> extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  std::array<SymbolCode, kMaxMatchLength + 1> table{};
  for (unsigned len = 3; len <= kMaxMatchLength; ++len) {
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

}  // namespace

BitSink write_deflate_block(BitSink sink, const std::uint8_t* block, std::size_t size,
                            std::span<const LzSequence> sequences, bool final) {
  std::array<std::uint32_t, kLiteralLengthSymbols> literal_counts{};
  std::array<std::uint32_t, kDistanceSymbols> distance_counts{};
  std::uint64_t extra_bits = 0;
  const std::uint8_t* p = block;
  for (const LzSequence& seq : sequences) {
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
  huffman_code_lengths(literal_counts.data(), kLiteralLengthSymbols, kMaxCodeLength,
                       literal_lengths);
  huffman_code_lengths(distance_counts.data(), kDistanceSymbols, kMaxCodeLength, distance_lengths);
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
  huffman_code_lengths(precode_counts.data(), 19, kMaxPrecodeLength, precode_lengths.data());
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
    return sink;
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
  for (const LzSequence& seq : sequences) {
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
  return sink;
}

void write_sync_block(BitSink& sink) {
  sink.put(0, 3);  // not final, stored
  sink.align_to_byte();
  constexpr std::uint8_t kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
  sink.put_bytes(kEmpty, 4);
}

}  // namespace corvane::tools::image
