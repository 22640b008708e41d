#include <gtest/gtest.h>

#include "platform/sim/sim_displays.hpp"
#include "support/png_reader.hpp"
#include "tools/screen_tools.hpp"

namespace corvane::tools {
namespace {

using platform::DisplayInfo;
using platform::sim::SimDisplay;
using platform::sim::SimDisplays;

SimDisplay display(DisplayInfo info) {
  SimDisplay d;
  d.info = info;
  return d;
}

TEST(GetScreenInfo, DescribesTwoDisplaysWithTheMainOneFirst) {
  SimDisplays displays(platform::sim::two_display_layout());
  const ToolOutcome outcome = get_screen_info(displays);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(outcome.text, R"([
  {
    "height": 982,
    "id": 1,
    "index": 0,
    "is_primary": true,
    "scale_factor": 2.0,
    "width": 1512,
    "x": 0,
    "y": 0
  },
  {
    "height": 1080,
    "id": 2,
    "index": 1,
    "is_primary": false,
    "scale_factor": 1.0,
    "width": 1920,
    "x": -1920,
    "y": 0
  }
])");
}

TEST(GetScreenInfo, TruncatesGeometryTowardZero) {
  SimDisplays displays({display(DisplayInfo{7, -100.7, 10.9, 1512.9, 982.5, std::nullopt, true})});
  const ToolOutcome outcome = get_screen_info(displays);
  ASSERT_TRUE(outcome.ok);
  EXPECT_NE(outcome.text.find(R"("x": -100,)"), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.text.find(R"("y": 10)"), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.text.find(R"("width": 1512,)"), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.text.find(R"("height": 982,)"), std::string::npos) << outcome.text;
}

TEST(GetScreenInfo, WritesTheScaleFactorAsTheFloatItIs) {
  struct Case {
    double width;
    std::optional<std::uint32_t> pixel_width;
    const char* written;
  };
  const Case cases[] = {
      {1512, 3024, "2.0"},       {1440, std::nullopt, "1.0"}, {1920, 2880, "1.5"},
      {1707, 2560, "1.4997071"}, {3, 1, "0.33333334"},        {1920, 1920, "1.0"},
  };
  for (const Case& c : cases) {
    SimDisplays displays({display(DisplayInfo{1, 0, 0, c.width, 900, c.pixel_width, true})});
    const ToolOutcome outcome = get_screen_info(displays);
    ASSERT_TRUE(outcome.ok);
    EXPECT_NE(outcome.text.find(std::string("\"scale_factor\": ") + c.written + ",\n"),
              std::string::npos)
        << "width " << c.width << ": " << outcome.text;
  }
}

TEST(ScreenTools, NoDisplays) {
  SimDisplays displays;
  const ToolOutcome info = get_screen_info(displays);
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.text, "[]");

  const ToolOutcome shot = screenshot(displays);
  EXPECT_FALSE(shot.ok);
  EXPECT_EQ(shot.text, "No screens found");
  EXPECT_TRUE(displays.captured().empty());
}

TEST(ScreenTools, ListFailureGivesTheSignedResultCode) {
  for (const std::int32_t code : {1001, -67}) {
    SimDisplays displays(platform::sim::two_display_layout());
    displays.fail_listing_with(code);
    const std::string expected = "Get active displays error: " + std::to_string(code);
    for (const ToolOutcome& outcome : {get_screen_info(displays), screenshot(displays)}) {
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.text, expected);
    }
    EXPECT_TRUE(displays.captured().empty());
  }
}

TEST(Screenshot, CaptureFailureNamesTheMainDisplay) {
  auto layout = platform::sim::two_display_layout();
  layout[0].info.id = 69733382;
  layout[0].capture_fails = true;
  SimDisplays displays(layout);
  const ToolOutcome outcome = screenshot(displays);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "Screen:69733382 screenshot failed");
  EXPECT_EQ(displays.captured(), std::vector<std::uint32_t>{69733382});
}

// These two need the real PNG encoder.
TEST(Screenshot, MainDisplayAtFullPixelSize) {
  auto layout = platform::sim::two_display_layout();
  layout[0].row_padding = 12;  // the stride is wider than the row
  SimDisplays displays(layout);
  const ToolOutcome outcome = screenshot(displays);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_TRUE(outcome.text.starts_with("data:image/png;base64,iVBORw0KGgo"));
  EXPECT_EQ(displays.captured(), std::vector<std::uint32_t>{1});

  const auto png = testing::decode_png_data_url(outcome.text);
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 3024U);
  ASSERT_EQ(png->height, 1964U);
  const auto pattern = [](int x, int y) {
    const auto bgra =
        SimDisplays::pattern_pixel(1, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return std::uint32_t{bgra[3]} << 24 | std::uint32_t{bgra[2]} << 16 |
           std::uint32_t{bgra[1]} << 8 | bgra[0];
  };
  EXPECT_EQ(testing::wrong_pixels(testing::rgba_rows(*png), pattern), 0U);
}

TEST(Screenshot, ShortImageDataFails) {
  auto layout = platform::sim::two_display_layout();
  layout[0].missing_bytes = 4096;
  SimDisplays displays(layout);
  const ToolOutcome outcome = screenshot(displays);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "buffer not big enough");
}

}  // namespace
}  // namespace corvane::tools
