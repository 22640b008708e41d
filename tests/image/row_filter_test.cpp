#include "tools/image/row_filter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

namespace corvane::tools::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The filters exactly as the PNG format defines them, one byte at a time.
std::uint8_t reference_predict(RowFilter f, int a, int b, int c) {
  switch (f) {
    case RowFilter::kNone:
      return 0;
    case RowFilter::kSub:
      return static_cast<std::uint8_t>(a);
    case RowFilter::kUp:
      return static_cast<std::uint8_t>(b);
    case RowFilter::kAverage:
      return static_cast<std::uint8_t>((a + b) / 2);
    case RowFilter::kPaeth: {
      const int p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
      return static_cast<std::uint8_t>(pb <= pc ? b : c);
    }
  }
  return 0;
}

Bytes reference_filter(RowFilter f, const Bytes& row, const Bytes& prev) {
  Bytes out{static_cast<std::uint8_t>(f)};
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int a = i >= 4 ? row[i - 4] : 0;
    const int c = i >= 4 ? prev[i - 4] : 0;
    out.push_back(static_cast<std::uint8_t>(row[i] - reference_predict(f, a, prev[i], c)));
  }
  return out;
}

std::uint64_t reference_cost(const Bytes& filtered) {
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i < filtered.size(); ++i) {
    sum += static_cast<std::uint64_t>(
        std::abs(static_cast<int>(static_cast<std::int8_t>(filtered[i]))));
  }
  return sum;
}

constexpr std::array<RowFilter, 5> kFilters = {RowFilter::kNone, RowFilter::kSub, RowFilter::kUp,
                                               RowFilter::kAverage, RowFilter::kPaeth};

// Mostly the values where sums and differences overflow a byte.
Bytes edgy_bytes(std::mt19937& rng, std::size_t n) {
  static constexpr std::array<std::uint8_t, 9> kEdges = {0, 1, 2, 127, 128, 129, 253, 254, 255};
  Bytes out(n);
  for (auto& b : out) {
    const auto r = rng();
    b = (r & 3) == 0 ? static_cast<std::uint8_t>(r >> 8) : kEdges[(r >> 8) % kEdges.size()];
  }
  return out;
}

// Lengths reach the one-pixel case, the byte-at-a-time head and tail and both
// vector widths (32 and 16 bytes, from the second pixel on) alone and together.
constexpr std::array<std::size_t, 12> kRowBytes = {4,  8,  12, 16, 20, 24,
                                                   36, 52, 60, 68, 76, 4 * 301};

TEST(RowFilter, EveryFilterMatchesTheFormatsDefinition) {
  std::mt19937 rng(7);
  for (std::size_t n : kRowBytes) {
    for (int trial = 0; trial < 200; ++trial) {
      const Bytes prev = edgy_bytes(rng, n);
      const Bytes row = edgy_bytes(rng, n);
      for (RowFilter f : kFilters) {
        Bytes out(n + 1);
        filter_row(f, row.data(), prev.data(), n, out.data());
        ASSERT_EQ(out, reference_filter(f, row, prev))
            << "filter " << static_cast<int>(f) << ", " << n << " bytes, trial " << trial;
      }
    }
  }
}

TEST(RowFilter, ChoosesTheSmallestSumOfAbsoluteValues) {
  std::mt19937 rng(11);
  for (std::size_t n : kRowBytes) {
    for (int trial = 0; trial < 200; ++trial) {
      const Bytes prev = edgy_bytes(rng, n);
      Bytes row = edgy_bytes(rng, n);
      // Some rows are near copies of the one above, where costs are close,
      // and some exact copies, which cost nothing.
      if (trial % 3 == 1) {
        for (std::size_t i = 0; i < n; ++i) {
          row[i] = static_cast<std::uint8_t>(prev[i] + static_cast<int>(rng() % 5) - 2);
        }
      } else if (trial % 3 == 2) {
        row = prev;
      }
      std::size_t expected = 0;
      std::uint64_t best = UINT64_MAX;
      for (std::size_t f = 0; f < kFilters.size(); ++f) {
        const std::uint64_t cost = reference_cost(reference_filter(kFilters[f], row, prev));
        if (cost < best) {
          best = cost;
          expected = f;
        }
      }
      const FilterChoice choice = choose_row_filter(row.data(), prev.data(), n);
      ASSERT_EQ(static_cast<int>(choice.filter), static_cast<int>(kFilters[expected]))
          << n << " bytes, trial " << trial;
      ASSERT_EQ(choice.cost, best) << n << " bytes, trial " << trial;
    }
  }
}

}  // namespace
}  // namespace corvane::tools::image
