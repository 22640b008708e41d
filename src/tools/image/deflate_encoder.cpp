#include "tools/image/deflate_encoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tools/image/bit_sink.hpp"

namespace corvane::tools::image {
namespace {

static_assert(std::endian::native == std::endian::little);

constexpr unsigned kShortestMatch = 4;  // the bytes the hash covers
constexpr unsigned kHashBits = 15;
// Matches up to this long have every position indexed, as usual; in longer
// ones (runs, mostly) only the last few, which is where the time goes.
constexpr unsigned kIndexWholeMatchUpTo = 24;
constexpr std::size_t kBlockInputBytes = 64 * 1024;
constexpr std::size_t kMaxBlockSequences = 16 * 1024;
constexpr std::size_t kMaxStoredBlock = 65535;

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
  if (offset_ > UINT32_MAX - n - 2 * kMaxMatchDistance) {
    std::fill(head_.begin(), head_.end(), 0u);
    offset_ = 0;
  }
  offset_ += kMaxMatchDistance + 1;
  const std::uint32_t base = offset_;
  offset_ += static_cast<std::uint32_t>(n);

  sequences_.clear();
  std::size_t block_start = 0, literal_start = 0, i = 0;
  auto flush_block = [&](std::size_t end, bool final) {
    sequences_.push_back({static_cast<std::uint32_t>(end - literal_start), 0, 0});
    sink = write_deflate_block(sink, in + block_start, end - block_start, sequences_, final);
    sequences_.clear();
    block_start = literal_start = end;
  };
  auto index = [&](std::size_t at) {
    head_[hash4(load32(in + at))] = base + static_cast<std::uint32_t>(at);
  };

  while (i + kShortestMatch <= n) {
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
      if (distance <= kMaxMatchDistance && load32(earlier) == v) {
        const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(kMaxMatchLength, n - i));
        const unsigned length =
            kShortestMatch +
            match_length(in + i + kShortestMatch, earlier + kShortestMatch, limit - kShortestMatch);
        sequences_.push_back({static_cast<std::uint32_t>(i - literal_start),
                              static_cast<std::uint16_t>(length),
                              static_cast<std::uint16_t>(distance)});
        const std::size_t end = i + length;
        const std::size_t last_indexable = n - kShortestMatch;
        std::size_t from = length <= kIndexWholeMatchUpTo ? i + 1 : end - 3;
        for (; from < end && from <= last_indexable; ++from) index(from);
        i = literal_start = end;
        continue;
      }
    }
    ++i;
  }
  flush_block(n, ends_stream);

  if (!ends_stream) write_sync_block(sink);
  const std::uint8_t* const end = sink.finish();
  const std::uint8_t* const begin = scratch_.data();
  out.insert(out.end(), begin, end);
}

}  // namespace corvane::tools::image
