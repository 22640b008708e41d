#include "tools/image/huffman_code.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::tools::image {
namespace {

struct Case {
  std::string name;
  std::vector<std::uint32_t> counts;
  unsigned max_length;
};

std::vector<std::uint32_t> fibonacci(std::size_t n) {
  std::vector<std::uint32_t> f = {1, 1};
  while (f.size() < n) f.push_back(f[f.size() - 1] + f[f.size() - 2]);
  return f;
}

// Fibonacci counts make the deepest unlimited Huffman trees, so the length
// limit has to reshape them.
std::vector<Case> cases() {
  std::vector<std::uint32_t> sparse(286, 0);
  sparse[0] = 1000;
  sparse[256] = 1;
  sparse[285] = 50;
  std::vector<std::uint32_t> skewed(286);
  for (std::size_t i = 0; i < skewed.size(); ++i) skewed[i] = 1 + 100000 / (i * i + 1);
  return {{"two symbols", {5, 0, 9}, 15},
          {"one symbol", {0, 0, 7, 0}, 15},
          {"none", {0, 0, 0}, 15},
          {"uniform", std::vector<std::uint32_t>(286, 3), 15},
          {"sparse", sparse, 15},
          {"skewed", skewed, 15},
          {"fibonacci, 15 bits", fibonacci(40), 15},
          {"fibonacci, 7 bits", fibonacci(19), 7},
          {"fibonacci, all symbols", fibonacci(44), 15}};
}

TEST(HuffmanCode, LengthsFormACompleteCodeWithinTheLimit) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<unsigned>(c.counts.size());
    std::vector<std::uint8_t> lengths(n, 99);
    huffman_code_lengths(c.counts.data(), n, c.max_length, lengths.data());
    unsigned used = 0;
    double kraft = 0;
    for (unsigned s = 0; s < n; ++s) {
      EXPECT_EQ(lengths[s] == 0, c.counts[s] == 0) << "symbol " << s;
      EXPECT_LE(lengths[s], c.max_length) << "symbol " << s;
      if (lengths[s] > 0) {
        ++used;
        kraft += 1.0 / static_cast<double>(1u << lengths[s]);
      }
      for (unsigned t = 0; t < n; ++t) {
        if (c.counts[s] > c.counts[t] && c.counts[t] > 0) {
          EXPECT_LE(lengths[s], lengths[t]) << "symbols " << s << " and " << t;
        }
      }
    }
    if (used == 1) {
      EXPECT_EQ(kraft, 0.5);  // one code of one bit
    } else if (used > 1) {
      EXPECT_EQ(kraft, 1.0);
    }
  }
}

TEST(HuffmanCode, CanonicalCodesArePrefixFreeAndReversed) {
  // Lengths 1, 2, 3, 3: codes 0, 10, 110, 111, sent most significant bit
  // first, so stored reversed.
  const std::uint8_t lengths[] = {2, 1, 3, 0, 3};
  std::uint16_t codes[5];
  canonical_codes(lengths, 5, codes);
  EXPECT_EQ(codes[1], 0b0);
  EXPECT_EQ(codes[0], 0b01);
  EXPECT_EQ(codes[2], 0b011);
  EXPECT_EQ(codes[4], 0b111);
}

}  // namespace
}  // namespace corvane::tools::image
