#include "tools/image/row_filter.hpp"

#include <array>
#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace corvane::tools::image {
namespace {

constexpr std::size_t kPixelBytes = 4;
constexpr std::size_t kFilterCount = 5;
using Costs = std::array<std::uint64_t, kFilterCount>;

inline std::uint8_t paeth_predictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The filtered value of byte x, given the byte to its left (a), above (b) and
// above-left (c).
template <RowFilter F>
inline std::uint8_t filter_byte(std::uint8_t x, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  int predicted = 0;
  if constexpr (F == RowFilter::kSub) predicted = a;
  if constexpr (F == RowFilter::kUp) predicted = b;
  if constexpr (F == RowFilter::kAverage) predicted = (a + b) >> 1;
  if constexpr (F == RowFilter::kPaeth) predicted = paeth_predictor(a, b, c);
  return static_cast<std::uint8_t>(x - predicted);
}

// The byte read as a signed number, without its sign.
inline std::uint32_t magnitude(std::uint8_t d) {
  return d < 128 ? d : 256u - d;
}

// Bytes [begin, end) one at a time; the first pixel has nothing to its left.
template <RowFilter F>
void filter_bytes(const std::uint8_t* row, const std::uint8_t* prev, std::size_t begin,
                  std::size_t end, std::uint8_t* out) {
  for (std::size_t i = begin; i < end; ++i) {
    const bool has_left = i >= kPixelBytes;
    const std::uint8_t a = has_left ? row[i - kPixelBytes] : 0;
    const std::uint8_t c = has_left ? prev[i - kPixelBytes] : 0;
    out[i] = filter_byte<F>(row[i], a, prev[i], c);
  }
}

void add_costs(const std::uint8_t* row, const std::uint8_t* prev, std::size_t begin,
               std::size_t end, Costs& costs) {
  for (std::size_t i = begin; i < end; ++i) {
    const bool has_left = i >= kPixelBytes;
    const std::uint8_t x = row[i];
    const std::uint8_t a = has_left ? row[i - kPixelBytes] : 0;
    const std::uint8_t b = prev[i];
    const std::uint8_t c = has_left ? prev[i - kPixelBytes] : 0;
    costs[0] += magnitude(filter_byte<RowFilter::kNone>(x, a, b, c));
    costs[1] += magnitude(filter_byte<RowFilter::kSub>(x, a, b, c));
    costs[2] += magnitude(filter_byte<RowFilter::kUp>(x, a, b, c));
    costs[3] += magnitude(filter_byte<RowFilter::kAverage>(x, a, b, c));
    costs[4] += magnitude(filter_byte<RowFilter::kPaeth>(x, a, b, c));
  }
}

#if defined(__SSE2__)
// 16 bytes at a time from the second pixel on. SSE2 is part of x86-64, so
// this path needs no run-time check.
constexpr std::size_t kLanes = 16;

struct Neighbours {
  __m128i x, a, b, c;
};

inline Neighbours load(const std::uint8_t* row, const std::uint8_t* prev, std::size_t i) {
  auto at = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  return {at(row + i), at(row + i - kPixelBytes), at(prev + i), at(prev + i - kPixelBytes)};
}

inline __m128i select(__m128i mask, __m128i if_set, __m128i if_clear) {
  return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

inline __m128i less_or_equal(__m128i u, __m128i v) {
  return _mm_cmpeq_epi8(_mm_min_epu8(u, v), u);
}

inline __m128i abs_diff(__m128i u, __m128i v) {
  return _mm_or_si128(_mm_subs_epu8(u, v), _mm_subs_epu8(v, u));
}

// Paeth in byte lanes: pc = |a + b - 2c| is the sum of pa and pb when b - c and
// a - c share a sign (saturating at 255 keeps every comparison's outcome) and
// their difference otherwise.
inline __m128i paeth_predict(__m128i a, __m128i b, __m128i c) {
  const __m128i pa = abs_diff(b, c);
  const __m128i pb = abs_diff(a, c);
  const __m128i same_sign = _mm_cmpeq_epi8(less_or_equal(c, b), less_or_equal(c, a));
  const __m128i pc = select(same_sign, _mm_adds_epu8(pa, pb), abs_diff(pa, pb));
  const __m128i a_wins = _mm_and_si128(less_or_equal(pa, pb), less_or_equal(pa, pc));
  const __m128i b_wins = less_or_equal(pb, pc);
  return select(a_wins, a, select(b_wins, b, c));
}

template <RowFilter F>
inline __m128i filter_lanes(const Neighbours& n) {
  if constexpr (F == RowFilter::kNone) {
    return n.x;
  } else if constexpr (F == RowFilter::kSub) {
    return _mm_sub_epi8(n.x, n.a);
  } else if constexpr (F == RowFilter::kUp) {
    return _mm_sub_epi8(n.x, n.b);
  } else if constexpr (F == RowFilter::kAverage) {
    // _mm_avg_epu8 rounds up; the filter rounds down.
    const __m128i round_up = _mm_and_si128(_mm_xor_si128(n.a, n.b), _mm_set1_epi8(1));
    return _mm_sub_epi8(n.x, _mm_sub_epi8(_mm_avg_epu8(n.a, n.b), round_up));
  } else {
    return _mm_sub_epi8(n.x, paeth_predict(n.a, n.b, n.c));
  }
}

// Sums of the magnitudes in 64-bit halves.
inline __m128i lane_cost(__m128i filtered) {
  const __m128i negated = _mm_sub_epi8(_mm_setzero_si128(), filtered);
  return _mm_sad_epu8(_mm_min_epu8(filtered, negated), _mm_setzero_si128());
}

// From byte `i` on (at least the second pixel) for as long as whole vectors
// fit; returns where it stopped.
template <RowFilter F>
std::size_t filter_lanes_run(const std::uint8_t* row, const std::uint8_t* prev, std::size_t i,
                             std::size_t row_bytes, std::uint8_t* out) {
  for (; i + kLanes <= row_bytes; i += kLanes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), filter_lanes<F>(load(row, prev, i)));
  }
  return i;
}

std::size_t add_lane_costs(const std::uint8_t* row, const std::uint8_t* prev, std::size_t i,
                           std::size_t row_bytes, Costs& costs) {
  __m128i sums[kFilterCount] = {};
  for (; i + kLanes <= row_bytes; i += kLanes) {
    const Neighbours n = load(row, prev, i);
    sums[0] = _mm_add_epi64(sums[0], lane_cost(filter_lanes<RowFilter::kNone>(n)));
    sums[1] = _mm_add_epi64(sums[1], lane_cost(filter_lanes<RowFilter::kSub>(n)));
    sums[2] = _mm_add_epi64(sums[2], lane_cost(filter_lanes<RowFilter::kUp>(n)));
    sums[3] = _mm_add_epi64(sums[3], lane_cost(filter_lanes<RowFilter::kAverage>(n)));
    sums[4] = _mm_add_epi64(sums[4], lane_cost(filter_lanes<RowFilter::kPaeth>(n)));
  }
  for (std::size_t f = 0; f < kFilterCount; ++f) {
    alignas(16) std::uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), sums[f]);
    costs[f] += halves[0] + halves[1];
  }
  return i;
}

#if defined(__GNUC__)
// The same with 32 bytes at a time, for processors that have AVX2; the
// 16-byte code above then takes what is left of a row.
#define CORVANE_HAS_WIDE_LANES 1
constexpr std::size_t kWideLanes = 32;

bool has_wide_lanes() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

struct WideNeighbours {
  __m256i x, a, b, c;
};

[[gnu::target("avx2")]] inline __m256i load_lanes(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2")]] inline WideNeighbours load_wide(const std::uint8_t* row,
                                                        const std::uint8_t* prev, std::size_t i) {
  return {load_lanes(row + i), load_lanes(row + i - kPixelBytes), load_lanes(prev + i),
          load_lanes(prev + i - kPixelBytes)};
}

[[gnu::target("avx2")]] inline __m256i select(__m256i mask, __m256i if_set, __m256i if_clear) {
  return _mm256_blendv_epi8(if_clear, if_set, mask);
}

[[gnu::target("avx2")]] inline __m256i less_or_equal(__m256i u, __m256i v) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(u, v), u);
}

[[gnu::target("avx2")]] inline __m256i abs_diff(__m256i u, __m256i v) {
  return _mm256_or_si256(_mm256_subs_epu8(u, v), _mm256_subs_epu8(v, u));
}

[[gnu::target("avx2")]] inline __m256i paeth_predict(__m256i a, __m256i b, __m256i c) {
  const __m256i pa = abs_diff(b, c);
  const __m256i pb = abs_diff(a, c);
  const __m256i same_sign = _mm256_cmpeq_epi8(less_or_equal(c, b), less_or_equal(c, a));
  const __m256i pc = select(same_sign, _mm256_adds_epu8(pa, pb), abs_diff(pa, pb));
  const __m256i a_wins = _mm256_and_si256(less_or_equal(pa, pb), less_or_equal(pa, pc));
  const __m256i b_wins = less_or_equal(pb, pc);
  return select(a_wins, a, select(b_wins, b, c));
}

template <RowFilter F>
[[gnu::target("avx2")]] inline __m256i filter_lanes(const WideNeighbours& n) {
  if constexpr (F == RowFilter::kNone) {
    return n.x;
  } else if constexpr (F == RowFilter::kSub) {
    return _mm256_sub_epi8(n.x, n.a);
  } else if constexpr (F == RowFilter::kUp) {
    return _mm256_sub_epi8(n.x, n.b);
  } else if constexpr (F == RowFilter::kAverage) {
    const __m256i round_up = _mm256_and_si256(_mm256_xor_si256(n.a, n.b), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(n.x, _mm256_sub_epi8(_mm256_avg_epu8(n.a, n.b), round_up));
  } else {
    return _mm256_sub_epi8(n.x, paeth_predict(n.a, n.b, n.c));
  }
}

[[gnu::target("avx2")]] inline __m256i lane_cost(__m256i filtered) {
  const __m256i negated = _mm256_sub_epi8(_mm256_setzero_si256(), filtered);
  return _mm256_sad_epu8(_mm256_min_epu8(filtered, negated), _mm256_setzero_si256());
}

template <RowFilter F>
[[gnu::target("avx2")]] std::size_t filter_wide_lanes_run(const std::uint8_t* row,
                                                          const std::uint8_t* prev, std::size_t i,
                                                          std::size_t row_bytes,
                                                          std::uint8_t* out) {
  for (; i + kWideLanes <= row_bytes; i += kWideLanes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        filter_lanes<F>(load_wide(row, prev, i)));
  }
  return i;
}

[[gnu::target("avx2")]] std::size_t add_wide_lane_costs(const std::uint8_t* row,
                                                        const std::uint8_t* prev, std::size_t i,
                                                        std::size_t row_bytes, Costs& costs) {
  __m256i sums[kFilterCount] = {};
  for (; i + kWideLanes <= row_bytes; i += kWideLanes) {
    const WideNeighbours n = load_wide(row, prev, i);
    sums[0] = _mm256_add_epi64(sums[0], lane_cost(filter_lanes<RowFilter::kNone>(n)));
    sums[1] = _mm256_add_epi64(sums[1], lane_cost(filter_lanes<RowFilter::kSub>(n)));
    sums[2] = _mm256_add_epi64(sums[2], lane_cost(filter_lanes<RowFilter::kUp>(n)));
    sums[3] = _mm256_add_epi64(sums[3], lane_cost(filter_lanes<RowFilter::kAverage>(n)));
    sums[4] = _mm256_add_epi64(sums[4], lane_cost(filter_lanes<RowFilter::kPaeth>(n)));
  }
  for (std::size_t f = 0; f < kFilterCount; ++f) {
    alignas(32) std::uint64_t quarters[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(quarters), sums[f]);
    costs[f] += quarters[0] + quarters[1] + quarters[2] + quarters[3];
  }
  return i;
}
#endif  // __GNUC__
#else
template <RowFilter>
std::size_t filter_lanes_run(const std::uint8_t*, const std::uint8_t*, std::size_t i, std::size_t,
                             std::uint8_t*) {
  return i;
}
std::size_t add_lane_costs(const std::uint8_t*, const std::uint8_t*, std::size_t i, std::size_t,
                           Costs&) {
  return i;
}
#endif

// Vector code where the processor has it, from the second pixel on; returns
// where the byte-at-a-time tail starts.
template <RowFilter F>
std::size_t filter_vectors(const std::uint8_t* row, const std::uint8_t* prev, std::size_t row_bytes,
                           std::uint8_t* out) {
  std::size_t i = kPixelBytes;
#if defined(CORVANE_HAS_WIDE_LANES)
  if (has_wide_lanes()) i = filter_wide_lanes_run<F>(row, prev, i, row_bytes, out);
#endif
  return filter_lanes_run<F>(row, prev, i, row_bytes, out);
}

std::size_t add_vector_costs(const std::uint8_t* row, const std::uint8_t* prev,
                             std::size_t row_bytes, Costs& costs) {
  std::size_t i = kPixelBytes;
#if defined(CORVANE_HAS_WIDE_LANES)
  if (has_wide_lanes()) i = add_wide_lane_costs(row, prev, i, row_bytes, costs);
#endif
  return add_lane_costs(row, prev, i, row_bytes, costs);
}

template <RowFilter F>
void filter_whole_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t row_bytes,
                      std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(F);
  std::uint8_t* filtered = out + 1;
  if (row_bytes <= kPixelBytes) {
    filter_bytes<F>(row, prev, 0, row_bytes, filtered);
    return;
  }
  filter_bytes<F>(row, prev, 0, kPixelBytes, filtered);
  const std::size_t tail = filter_vectors<F>(row, prev, row_bytes, filtered);
  filter_bytes<F>(row, prev, tail, row_bytes, filtered);
}

}  // namespace

void filter_row(RowFilter filter, const std::uint8_t* row, const std::uint8_t* prev_row,
                std::size_t row_bytes, std::uint8_t* out) {
  switch (filter) {
    case RowFilter::kNone:
      return filter_whole_row<RowFilter::kNone>(row, prev_row, row_bytes, out);
    case RowFilter::kSub:
      return filter_whole_row<RowFilter::kSub>(row, prev_row, row_bytes, out);
    case RowFilter::kUp:
      return filter_whole_row<RowFilter::kUp>(row, prev_row, row_bytes, out);
    case RowFilter::kAverage:
      return filter_whole_row<RowFilter::kAverage>(row, prev_row, row_bytes, out);
    case RowFilter::kPaeth:
      return filter_whole_row<RowFilter::kPaeth>(row, prev_row, row_bytes, out);
  }
}

FilterChoice choose_row_filter(const std::uint8_t* row, const std::uint8_t* prev_row,
                               std::size_t row_bytes) {
  Costs costs{};
  if (row_bytes <= kPixelBytes) {
    add_costs(row, prev_row, 0, row_bytes, costs);
  } else {
    add_costs(row, prev_row, 0, kPixelBytes, costs);
    const std::size_t tail = add_vector_costs(row, prev_row, row_bytes, costs);
    add_costs(row, prev_row, tail, row_bytes, costs);
  }
  std::size_t best = 0;
  for (std::size_t f = 1; f < kFilterCount; ++f) {
    if (costs[f] < costs[best]) best = f;
  }
  return {static_cast<RowFilter>(best), costs[best]};
}

}  // namespace corvane::tools::image
