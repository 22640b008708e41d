#include "tools/image/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/png_reader.hpp"

namespace corvane::tools::image {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Base64, MatchesTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded) << '"' << plain << '"';
    EXPECT_EQ(base64_encoded_size(plain.size()), encoded.size());
  }
}

TEST(Base64, UsesEveryCharacterOfTheAlphabetInOrder) {
  // Bytes whose 6-bit groups count 0, 1, ..., 63.
  std::vector<std::uint8_t> counting;
  for (std::uint32_t i = 0; i < 64; i += 4) {
    const std::uint32_t bits = (i << 18) | ((i + 1) << 12) | ((i + 2) << 6) | (i + 3);
    counting.insert(counting.end(),
                    {static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 8),
                     static_cast<std::uint8_t>(bits)});
  }
  EXPECT_EQ(base64_encode(counting),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Base64, RoundTripsEveryByteValueAtEveryPaddingLength) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(255 - i));
  for (std::size_t trim = 0; trim < 3; ++trim) {
    const std::span<const std::uint8_t> input(all.data(), all.size() - trim);
    const auto decoded = testing::base64_decode(base64_encode(input));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, std::vector<std::uint8_t>(input.begin(), input.end()));
  }
}

TEST(Base64, PiecesAppendLikeOneBuffer) {
  struct Case {
    std::size_t total;
    std::vector<std::size_t> sizes;  // the last piece takes the rest
  };
  // Cuts that leave 0, 1 and 2 bytes over, empty pieces, pieces shorter than
  // a group, and pieces longer than the encoder's working buffer.
  const Case cases[] = {
      {40, {}},           {40, {1}},        {40, {2}},           {40, {0, 3, 0}},
      {40, {1, 1, 1, 1}}, {40, {5, 7, 11}}, {40, {2, 2, 2}},     {40000, {1}},
      {40000, {12289}},   {40001, {2, 0}},  {30000, {29999, 0}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data(c.total);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::vector<std::span<const std::uint8_t>> pieces;
    std::size_t at = 0;
    for (const std::size_t n : c.sizes) {
      pieces.push_back(std::span(data).subspan(at, n));
      at += n;
    }
    pieces.push_back(std::span(data).subspan(at));
    std::string out = "prefix:";
    base64_append(pieces, out);
    EXPECT_EQ(out, "prefix:" + base64_encode(data))
        << c.total << " bytes, first piece " << pieces.front().size();
  }
}

}  // namespace
}  // namespace corvane::tools::image
