#include "tools/image/deflate_encoder.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace corvane::tools::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// libdeflate's decompressor is strict: it rejects over-long codes, bad
// lengths and data after the final block.
std::optional<Bytes> inflate(const Bytes& stream, std::size_t expected_size) {
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  Bytes out(expected_size);
  std::size_t in_used = 0, out_size = 0;
  if (libdeflate_deflate_decompress_ex(d.get(), stream.data(), stream.size(), out.data(),
                                       out.size(), &in_used, &out_size) != LIBDEFLATE_SUCCESS ||
      in_used != stream.size()) {
    return std::nullopt;
  }
  out.resize(out_size);
  return out;
}

struct Sample {
  std::string name;
  Bytes data;
};

// Data that takes every path: stored blocks (noise), long runs, matches at
// all distances, data past the window, many short matches, tiny inputs.
std::vector<Sample> samples() {
  std::mt19937 rng(9);
  auto random_bytes = [&](std::size_t n, unsigned range) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % range);
    return b;
  };
  std::vector<Sample> out;
  out.push_back({"empty", {}});
  out.push_back({"one byte", {7}});
  out.push_back({"three bytes", {1, 1, 1}});
  out.push_back({"noise", random_bytes(150000, 256)});
  out.push_back({"zeros", Bytes(300000, 0)});
  out.push_back({"few symbols", random_bytes(100000, 3)});
  Bytes far_repeats = random_bytes(40000, 256);  // repeated beyond the window
  far_repeats.insert(far_repeats.end(), far_repeats.begin(), far_repeats.end());
  out.push_back({"repeat beyond the window", far_repeats});
  Bytes near_repeats = random_bytes(32768, 256);  // repeated at exactly 32768
  near_repeats.insert(near_repeats.end(), near_repeats.begin(), near_repeats.end());
  out.push_back({"repeat at the window's edge", near_repeats});
  Bytes tokens;  // short matches, far more than one block holds
  const Bytes words = random_bytes(64, 256);
  while (tokens.size() < 400000) {
    const std::size_t w = rng() % 16 * 4;
    tokens.insert(tokens.end(), words.begin() + static_cast<std::ptrdiff_t>(w),
                  words.begin() + static_cast<std::ptrdiff_t>(w + 4));
    if (rng() % 8 == 0) tokens.push_back(static_cast<std::uint8_t>(rng()));
  }
  out.push_back({"short matches", tokens});
  Bytes rows;  // filtered screen rows: type byte, runs and some detail
  for (int y = 0; y < 300; ++y) {
    rows.push_back(static_cast<std::uint8_t>(y % 5));
    for (int x = 0; x < 1200; ++x) {
      rows.push_back(x % 300 < 40 && y % 20 < 12 ? static_cast<std::uint8_t>(rng() % 7) : 0);
    }
  }
  out.push_back({"screen rows", rows});
  return out;
}

TEST(DeflateEncoder, InflatesBackToTheInput) {
  DeflateEncoder encoder;
  for (const Sample& s : samples()) {
    Bytes stream;
    encoder.compress(s.data, true, stream);
    EXPECT_EQ(inflate(stream, s.data.size()), s.data) << s.name;
  }
}

TEST(DeflateEncoder, CompressesRunsAndRepeatsAndNeverExpandsMuch) {
  DeflateEncoder encoder;
  for (const Sample& s : samples()) {
    Bytes stream;
    encoder.compress(s.data, true, stream);
    EXPECT_LE(stream.size(), s.data.size() + s.data.size() / 1000 + 16) << s.name;
    if (s.name == "zeros") {
      EXPECT_LT(stream.size(), 1000u);
    } else if (s.name == "repeat at the window's edge") {
      EXPECT_LT(stream.size(), 34000u);
    }
  }
}

// Pieces compressed one after another, as bands are: each may be followed by
// the next, and no piece refers back into another.
TEST(DeflateEncoder, PiecesJoinIntoOneStream) {
  const std::vector<Sample> all = samples();
  DeflateEncoder encoder;
  Bytes stream, expected;
  for (const Sample& s : all) {
    encoder.compress(s.data, false, stream);
    expected.insert(expected.end(), s.data.begin(), s.data.end());
  }
  encoder.compress(all[3].data, true, stream);
  expected.insert(expected.end(), all[3].data.begin(), all[3].data.end());
  EXPECT_EQ(inflate(stream, expected.size()), expected);
}

TEST(DeflateEncoder, APieceStandsAloneAfterEarlierWork) {
  DeflateEncoder encoder;
  const Bytes data = samples()[8].data;
  Bytes first;
  encoder.compress(data, true, first);
  // The same data again: matches into the first call's data would be found
  // first if the encoder kept it.
  Bytes second;
  encoder.compress(data, true, second);
  EXPECT_EQ(inflate(second, data.size()), data);
  EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace corvane::tools::image
