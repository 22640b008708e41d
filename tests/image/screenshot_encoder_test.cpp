#include "tools/image/screenshot_encoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "support/png_reader.hpp"

namespace corvane::tools::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pixels as a capture hands them over: BGRA rows with padding after each.
struct Capture {
  std::uint32_t width, height;
  std::size_t stride;
  Bytes data;

  platform::CapturedImage view() const {
    platform::CapturedImage image;
    image.width = width;
    image.height = height;
    image.stride = stride;
    image.data = data.data();
    image.size = data.size();
    return image;
  }

  // A capture marked opaque ends up with alpha 255 whatever its fourth bytes hold.
  Bytes expected_rgba(bool marked_opaque = false) const {
    Bytes out;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = &data[y * stride + x * 4];
        out.insert(out.end(), {p[2], p[1], p[0], marked_opaque ? std::uint8_t{255} : p[3]});
      }
    }
    return out;
  }
};

enum class Content { kNoise, kFlat, kGradient };

Capture make_capture(std::uint32_t width, std::uint32_t height, std::size_t padding,
                     Content content, bool opaque) {
  Capture c{width, height, std::size_t{width} * 4 + padding, {}};
  c.data.resize(c.stride * height);
  std::mt19937 rng(width * 131 + height);
  for (std::size_t i = 0; i < c.data.size(); ++i) {
    const std::size_t x = i % c.stride, y = i / c.stride;
    if (x >= std::size_t{width} * 4) {
      c.data[i] = 0xEE;  // padding that must not leak into the image
      continue;
    }
    switch (content) {
      case Content::kNoise:
        c.data[i] = static_cast<std::uint8_t>(rng());
        break;
      case Content::kFlat:
        c.data[i] = static_cast<std::uint8_t>(y < height / 2 ? 30 + x % 4 : 200 + x % 4);
        break;
      case Content::kGradient:
        c.data[i] = static_cast<std::uint8_t>(x / 4 + y * (x % 4 + 1));
        break;
    }
    if (opaque && x % 4 == 3) c.data[i] = 255;
  }
  return c;
}

TEST(ScreenshotEncoder, ProducesAPngDataUrl) {
  const Capture c = make_capture(2, 2, 0, Content::kFlat, true);
  const auto url = encode_data_url(c.view());
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url.value().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  EXPECT_EQ(url.value().find_first_of("\r\n"), std::string::npos);
}

TEST(ScreenshotEncoder, KeepsEveryPixelExactly) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::size_t padding;
    Content content;
    bool opaque;
    bool marked_opaque = false;
  };
  const Case cases[] = {
      {"1x1", 1, 1, 0, Content::kNoise, false},
      {"3x5", 3, 5, 0, Content::kNoise, true},
      {"17x1", 17, 1, 0, Content::kGradient, true},
      {"padded stride", 19, 7, 52, Content::kGradient, false},
      {"flat areas", 64, 40, 0, Content::kFlat, true},
      {"noise with alpha", 40, 30, 8, Content::kNoise, false},
      {"tall: several bands", 300, 1200, 16, Content::kGradient, false},
      {"marked opaque, fourth byte noise", 40, 30, 8, Content::kNoise, false, true},
      {"marked opaque, several bands", 300, 1200, 16, Content::kGradient, false, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Capture c = make_capture(tc.width, tc.height, tc.padding, tc.content, tc.opaque);
    platform::CapturedImage view = c.view();
    view.opaque = tc.marked_opaque;
    const auto url = encode_data_url(view);
    ASSERT_TRUE(url.ok()) << url.error();
    const auto decoded = testing::decode_png_data_url(url.value());
    ASSERT_TRUE(decoded.has_value()) << "not the data URL of an 8-bit RGBA PNG file";
    EXPECT_EQ(decoded->width, tc.width);
    EXPECT_EQ(decoded->height, tc.height);
    EXPECT_TRUE(decoded->pixels == c.expected_rgba(tc.marked_opaque)) << "pixels differ";
  }
}

TEST(ScreenshotEncoder, TheLastRowNeedsNoPadding) {
  Capture c = make_capture(5, 4, 12, Content::kNoise, false);
  c.data.resize(c.data.size() - 12);
  const auto url = encode_data_url(c.view());
  ASSERT_TRUE(url.ok()) << url.error();
  const auto decoded = testing::decode_png_data_url(url.value());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->pixels == c.expected_rgba());
}

TEST(ScreenshotEncoder, RefusesDataShorterThanTheImage) {
  const Capture c = make_capture(6, 3, 8, Content::kNoise, true);
  platform::CapturedImage one_byte_short = c.view();
  one_byte_short.size = 2 * c.stride + 6 * 4 - 1;
  platform::CapturedImage stride_below_row = c.view();
  stride_below_row.stride = 6 * 4 - 4;
  platform::CapturedImage no_data = c.view();
  no_data.data = nullptr;
  no_data.size = 0;
  platform::CapturedImage overflowing = c.view();
  overflowing.stride = SIZE_MAX / 2;

  for (const auto* image : {&one_byte_short, &stride_below_row, &no_data, &overflowing}) {
    const auto url = encode_data_url(*image);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error(), "buffer not big enough");
  }
}

TEST(ScreenshotEncoder, ReportsTheEncodersErrorForAnEmptyImage) {
  platform::CapturedImage empty;  // 0 x 0, no data: nothing is missing, nothing to encode
  const auto url = encode_data_url(empty);
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), "PNG encoding failed: width and height must be at least 1 pixel");
}

}  // namespace
}  // namespace corvane::tools::image
