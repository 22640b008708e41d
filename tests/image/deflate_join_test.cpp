#include "tools/image/deflate_join.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace corvane::tools::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes raw_deflate(const Bytes& data, int level) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
      libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  Bytes out(libdeflate_deflate_compress_bound(c.get(), data.size()));
  out.resize(
      libdeflate_deflate_compress(c.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

std::optional<Bytes> raw_inflate(const Bytes& stream, std::size_t expected_size) {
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

// Pieces that make libdeflate pick each block type: stored for noise, fixed
// codes for short text, dynamic codes (several blocks) for long mixed data.
struct Piece {
  const char* name;
  Bytes data;
};

std::vector<Piece> pieces() {
  std::mt19937 rng(3);
  Bytes noise(200000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  Bytes text;
  for (int i = 0; text.size() < 300000; ++i) {
    const std::string line = "row " + std::to_string(i * 7919 % 1000) + " of the screen\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  Bytes runs(150000);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<std::uint8_t>(i / 700);
  return {{"empty", {}},
          {"one byte", {42}},
          {"short text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'h', 'e', 'l', 'l', 'o'}},
          {"noise", noise},
          {"text", text},
          {"runs", runs}};
}

TEST(DeflateJoin, JoinedStreamsInflateToTheJoinedData) {
  const std::vector<Piece> all = pieces();
  DeflateJoiner joiner;
  for (int level : {0, 1, 6, 12}) {
    for (const Piece& first : all) {
      for (const Piece& second : all) {
        Bytes stream = raw_deflate(first.data, level);
        ASSERT_TRUE(joiner.make_joinable(stream)) << first.name << " at level " << level;
        const Bytes tail = raw_deflate(second.data, level);
        stream.insert(stream.end(), tail.begin(), tail.end());

        Bytes expected = first.data;
        expected.insert(expected.end(), second.data.begin(), second.data.end());
        const auto inflated = raw_inflate(stream, expected.size());
        ASSERT_TRUE(inflated.has_value())
            << first.name << " + " << second.name << ", level " << level;
        EXPECT_EQ(*inflated, expected) << first.name << " + " << second.name << ", level " << level;
      }
    }
  }
}

TEST(DeflateJoin, JoinsInPlaceBehindEarlierStreams) {
  DeflateJoiner joiner;
  Bytes stream, expected;
  for (const Piece& piece : pieces()) {
    const std::size_t start = stream.size();
    const Bytes part = raw_deflate(piece.data, 1);
    stream.insert(stream.end(), part.begin(), part.end());
    ASSERT_TRUE(joiner.make_joinable(stream, start)) << piece.name;
    expected.insert(expected.end(), piece.data.begin(), piece.data.end());
  }
  const Bytes last = raw_deflate({1, 2, 3}, 1);
  stream.insert(stream.end(), last.begin(), last.end());
  expected.insert(expected.end(), {1, 2, 3});
  EXPECT_EQ(raw_inflate(stream, expected.size()), expected);
}

TEST(DeflateJoin, RefusesDataThatIsNotExactlyOneStream) {
  const Bytes good = raw_deflate(pieces()[4].data, 1);
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes reserved_type = {0x07};  // final block of type 3
  Bytes empty;
  DeflateJoiner joiner;
  for (Bytes* bad : {&truncated, &trailing, &reserved_type, &empty}) {
    const Bytes before = *bad;
    EXPECT_FALSE(joiner.make_joinable(*bad));
    EXPECT_EQ(*bad, before);
  }
}

}  // namespace
}  // namespace corvane::tools::image
