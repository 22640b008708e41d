#include "tools/image/zero_rows_block.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <memory>
#include <optional>
#include <vector>

namespace corvane::tools::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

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

Bytes rows_of(const Bytes& types, std::size_t zero_bytes) {
  Bytes out;
  for (std::uint8_t t : types) {
    out.push_back(t);
    out.insert(out.end(), zero_bytes, 0);
  }
  return out;
}

// Zero counts around the match lengths: rests that are no match (1, 2), the
// shortest match, whole 258-byte matches and a screen's row.
constexpr std::size_t kZeroBytes[] = {4, 5, 6, 8, 258, 259, 260, 261, 262, 517, 12096};

TEST(ZeroRowsBlock, InflatesToTheRows) {
  const Bytes type_sets[] = {{2}, {0}, {4, 4, 1, 2, 3, 0, 2}, Bytes(300, 2)};
  for (std::size_t zeros : kZeroBytes) {
    for (const Bytes& types : type_sets) {
      Bytes stream;
      append_zero_rows_block(stream, types, zeros, true);
      const Bytes expected = rows_of(types, zeros);
      EXPECT_EQ(raw_inflate(stream, expected.size()), expected)
          << types.size() << " rows of " << zeros << " zeros";
      // Far smaller than the rows: a few bits per 258 zeros.
      EXPECT_LT(stream.size(), 60 + types.size() * (2 + zeros / 100)) << zeros << " zeros";
    }
  }
}

TEST(ZeroRowsBlock, AnotherStreamCanFollow) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
      libdeflate_alloc_compressor(1), libdeflate_free_compressor);
  const Bytes tail = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes compressed_tail(libdeflate_deflate_compress_bound(c.get(), tail.size()));
  compressed_tail.resize(libdeflate_deflate_compress(
      c.get(), tail.data(), tail.size(), compressed_tail.data(), compressed_tail.size()));
  for (std::size_t zeros : kZeroBytes) {
    Bytes stream;
    append_zero_rows_block(stream, Bytes{2, 1}, zeros, false);
    append_zero_rows_block(stream, Bytes{3}, zeros + 1, false);
    stream.insert(stream.end(), compressed_tail.begin(), compressed_tail.end());
    Bytes expected = rows_of({2, 1}, zeros);
    const Bytes second = rows_of({3}, zeros + 1);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(raw_inflate(stream, expected.size()), expected) << zeros << " zeros";
  }
}

}  // namespace
}  // namespace corvane::tools::image
