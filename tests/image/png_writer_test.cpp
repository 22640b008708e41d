#include "tools/image/png_writer.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "support/png_reader.hpp"
#include "tools/image/row_filter.hpp"

namespace corvane::tools::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// A screen-like picture: flat areas, a gradient, a noisy patch and varied alpha.
Bytes mixed_picture(std::uint32_t width, std::uint32_t height) {
  Bytes px(std::size_t{width} * height * 4);
  std::mt19937 rng(5);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * width + x) * 4];
      if (y < height / 3) {
        p[0] = 240, p[1] = 240, p[2] = 245, p[3] = 255;
      } else if (y < 2 * height / 3) {
        p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y),
        p[2] = static_cast<std::uint8_t>(x + y), p[3] = static_cast<std::uint8_t>(x * 3);
      } else {
        for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(rng());
      }
    }
  }
  return px;
}

Result<Bytes> encode(const Bytes& rgba, std::uint32_t width, std::uint32_t height,
                     PngWriteOptions options = {}) {
  auto png =
      write_png({rgba.data(), std::size_t{width} * 4, width, height, ChannelOrder::kRgba}, options);
  if (!png) return Error{png.error()};
  EXPECT_EQ(png.value().bytes().size(), png.value().size());
  return png.value().bytes();
}

void expect_decodes_to(const Bytes& png, const Bytes& rgba, std::uint32_t width,
                       std::uint32_t height) {
  const auto decoded = testing::read_png(png);
  ASSERT_TRUE(decoded.has_value()) << "libpng rejected the file";
  EXPECT_EQ(decoded->width, width);
  EXPECT_EQ(decoded->height, height);
  EXPECT_EQ(decoded->color_type, 6);
  EXPECT_EQ(decoded->bit_depth, 8);
  EXPECT_EQ(decoded->interlace, 0);
  EXPECT_TRUE(decoded->pixels == rgba) << "pixels differ";
}

enum class Content { kNoise, kMixed, kFlatEnds, kTransparent };

// kFlatEnds: rows that filter to zeros at the top, in the middle and at the
// bottom, in runs of every length up to 3.
Bytes picture(Content content, std::uint32_t width, std::uint32_t height) {
  switch (content) {
    case Content::kNoise:
      return noise(std::size_t{width} * height * 4, width);
    case Content::kMixed:
      return mixed_picture(width, height);
    case Content::kFlatEnds: {
      Bytes px = noise(std::size_t{width} * height * 4, height);
      for (std::uint32_t y = 0; y < height; ++y) {
        const bool flat = y < 3 || y + 3 >= height || y % 7 < y % 5;
        if (!flat) continue;
        for (std::size_t i = 0; i < std::size_t{width} * 4; ++i) {
          px[std::size_t{y} * width * 4 + i] = static_cast<std::uint8_t>(i % 4 * 60);
        }
      }
      return px;
    }
    case Content::kTransparent:
      return Bytes(std::size_t{width} * height * 4, 0);
  }
  return {};
}

struct Case {
  const char* name;
  std::uint32_t width, height;
  std::size_t band_bytes;
  unsigned workers;
  Content content;
};

TEST(PngWriter, DecodesToTheSamePixelsHoweverTheRowsAreSplit) {
  const Case cases[] = {
      {"1x1", 1, 1, 512 * 1024, 0, Content::kNoise},
      {"odd width", 3, 5, 512 * 1024, 0, Content::kNoise},
      {"one row", 17, 1, 512 * 1024, 0, Content::kMixed},
      {"a band per row", 3, 5, 1, 3, Content::kNoise},
      {"a band per row, one worker", 7, 9, 1, 1, Content::kMixed},
      {"more workers than bands", 33, 4, 200, 8, Content::kNoise},
      {"uneven last band", 101, 67, 101 * 4 * 10, 2, Content::kMixed},
      {"large bands of noise", 257, 300, 64 * 1024, 2, Content::kNoise},
      {"flat runs, one band", 70, 60, 512 * 1024, 1, Content::kFlatEnds},
      {"flat runs, small bands", 70, 60, 70 * 4 * 4, 2, Content::kFlatEnds},
      {"flat runs, a band per row", 5, 40, 1, 2, Content::kFlatEnds},
      {"all transparent", 64, 64, 64 * 4 * 5, 2, Content::kTransparent},
      {"all transparent, one band", 600, 20, 512 * 1024, 0, Content::kTransparent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes rgba = picture(c.content, c.width, c.height);
    const auto png = encode(rgba, c.width, c.height, {c.workers, c.band_bytes});
    ASSERT_TRUE(png.ok()) << png.error();
    expect_decodes_to(png.value(), rgba, c.width, c.height);
  }
}

TEST(PngWriter, WritesTheSameBytesWithAnyNumberOfThreads) {
  const Bytes rgba = mixed_picture(211, 150);
  const auto one = encode(rgba, 211, 150, {1, 8000});
  ASSERT_TRUE(one.ok());
  for (unsigned workers : {2u, 3u, 8u}) {
    const auto many = encode(rgba, 211, 150, {workers, 8000});
    ASSERT_TRUE(many.ok());
    EXPECT_TRUE(many.value() == one.value()) << workers << " workers";
  }
}

// Each checked row is built so that one filter leaves (next to) nothing of it
// while every other filter leaves much more.
TEST(PngWriter, PicksEachFilterWhereItFits) {
  constexpr std::uint32_t kWidth = 31;
  constexpr std::size_t kRow = kWidth * 4;
  const RowFilter wanted[] = {RowFilter::kNone, RowFilter::kSub, RowFilter::kUp,
                              RowFilter::kAverage, RowFilter::kPaeth};
  Bytes rgba;
  std::uint32_t seed = 1;
  for (RowFilter filter : wanted) {
    Bytes above = noise(kRow, seed++);
    if (filter == RowFilter::kPaeth) {
      // A parabola above, shifted one pixel to the right below: diagonal
      // structure, where Paeth predicts from above-left and Average is off by
      // half the curvature.
      for (std::size_t i = 0; i < kRow; ++i) {
        const int x = static_cast<int>(i / 4) - 15;
        above[i] = static_cast<std::uint8_t>(x * x + static_cast<int>(i % 4) * 3);
      }
    }
    Bytes row(kRow);
    for (std::size_t i = 0; i < kRow; ++i) {
      const int a = i >= 4 ? row[i - 4] : 0;
      const int b = above[i];
      const int c = i >= 4 ? above[i - 4] : 0;
      switch (filter) {
        case RowFilter::kNone:
          row[i] = 0;
          break;
        case RowFilter::kSub:
          row[i] = static_cast<std::uint8_t>(i < 4 ? 9 : a + 1);
          break;
        case RowFilter::kUp:
          row[i] = static_cast<std::uint8_t>(b);
          break;
        case RowFilter::kAverage:
          row[i] = static_cast<std::uint8_t>((a + b) / 2);
          break;
        case RowFilter::kPaeth:
          row[i] = static_cast<std::uint8_t>(i < 4 ? b : c);
          break;
      }
    }
    rgba.insert(rgba.end(), above.begin(), above.end());
    rgba.insert(rgba.end(), row.begin(), row.end());
  }
  const std::uint32_t height = static_cast<std::uint32_t>(rgba.size() / kRow);
  const auto png = encode(rgba, kWidth, height, {2, 3 * (kRow + 1)});
  ASSERT_TRUE(png.ok()) << png.error();
  expect_decodes_to(png.value(), rgba, kWidth, height);

  // Inflating checks the joined stream's Adler-32 as well.
  const Bytes zlib = testing::idat_data(png.value());
  Bytes filtered(height * (kRow + 1));
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  ASSERT_EQ(libdeflate_zlib_decompress(d.get(), zlib.data(), zlib.size(), filtered.data(),
                                       filtered.size(), nullptr),
            LIBDEFLATE_SUCCESS);
  for (std::size_t i = 0; i < std::size(wanted); ++i) {
    EXPECT_EQ(filtered[(2 * i + 1) * (kRow + 1)], static_cast<std::uint8_t>(wanted[i]))
        << "row " << 2 * i + 1;
  }
}

TEST(PngWriter, RefusesSizesItCannotWrite) {
  const Bytes pixel(4);
  struct Refused {
    std::uint32_t width, height;
    const char* error;
  };
  const Refused cases[] = {
      {0, 1, "PNG encoding failed: width and height must be at least 1 pixel"},
      {1, 0, "PNG encoding failed: width and height must be at least 1 pixel"},
      {0, 0, "PNG encoding failed: width and height must be at least 1 pixel"},
      // Checked before any pixel is read, so one pixel of data will do.
      {(1u << 24) + 1, 1,
       "PNG encoding failed: images wider than 16777216 pixels are not supported"},
      {1, 0x80000000u, "PNG encoding failed: height must be at most 2147483647 pixels"},
  };
  for (const Refused& c : cases) {
    const auto png = write_png({pixel.data(), 4, c.width, c.height, ChannelOrder::kRgba});
    ASSERT_FALSE(png.ok()) << c.width << "x" << c.height;
    EXPECT_EQ(png.error(), c.error);
  }
}

}  // namespace
}  // namespace corvane::tools::image
