// The GNOME platform on a headless mutter with two monitors side by side.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "headless_gnome.hpp"
#include "platform/gnome/gnome_platform.hpp"
#include "support/eventually.hpp"

namespace corvane::testing {
namespace {

using platform::CapturedImage;
using platform::DisplayInfo;
using platform::MouseButton;
using platform::MouseEventType;
using platform::Platform;
using platform::Point;

class GnomeTwoMonitorsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    gnome_ = HeadlessGnome::start(why, {"1280x800", "800x600"});
    if (!gnome_) {
      failure_ = why;
      return;
    }
    setenv("PIPEWIRE_RUNTIME_DIR", gnome_->runtime_dir().c_str(), 1);
    platform::gnome::GnomeOptions options;
    options.bus_address = gnome_->bus_address();
    options.wayland_display = gnome_->wayland_socket();
    eventually(
        [&] {
          platform_ = platform::make_gnome_platform(options, why);
          return platform_.has_value();
        },
        std::chrono::seconds(20));
    if (!platform_) failure_ = "no platform: " + why;
  }

  static void TearDownTestSuite() {
    platform_.reset();
    gnome_.reset();
  }

  void SetUp() override { ASSERT_TRUE(failure_.empty()) << failure_; }

  static std::vector<DisplayInfo> displays() {
    const auto listed = platform_->displays->list_displays();
    if (!std::holds_alternative<std::vector<DisplayInfo>>(listed)) return {};
    return std::get<std::vector<DisplayInfo>>(listed);
  }

  static inline std::string failure_;
  static inline std::unique_ptr<HeadlessGnome> gnome_;
  static inline std::optional<Platform> platform_;
};

TEST_F(GnomeTwoMonitorsTest, ListsBothMainFirstAndCapturesEachAtItsSize) {
  const auto listed = displays();
  ASSERT_EQ(listed.size(), 2u);
  struct Expected {
    double x, y, width, height;
    bool is_main;
  };
  const Expected expected[] = {{0, 0, 1280, 800, true}, {1280, 0, 800, 600, false}};
  for (std::size_t i = 0; i < 2; ++i) {
    const DisplayInfo& d = listed[i];
    EXPECT_EQ(d.x, expected[i].x);
    EXPECT_EQ(d.y, expected[i].y);
    EXPECT_EQ(d.width, expected[i].width);
    EXPECT_EQ(d.height, expected[i].height);
    EXPECT_EQ(d.pixel_width, static_cast<std::uint32_t>(expected[i].width));
    EXPECT_EQ(d.is_main, expected[i].is_main);
    const auto image = platform_->displays->capture(d);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, static_cast<std::uint32_t>(expected[i].width));
    EXPECT_EQ(image->height, static_cast<std::uint32_t>(expected[i].height));
  }
  EXPECT_NE(listed[0].id, listed[1].id);
}

// Pure black or white pixels in the square from (x, y) to (x + size, y + size),
// clipped to the image: the embedded cursor's outline and fill. The
// background (a dithered gradient) has neither.
int cursor_pixels(const CapturedImage& image, int x, int y, int size) {
  int found = 0;
  for (int py = std::max(y, 0); py < std::min(y + size, static_cast<int>(image.height)); ++py) {
    for (int px = std::max(x, 0); px < std::min(x + size, static_cast<int>(image.width)); ++px) {
      const std::uint8_t* p = image.data + py * image.stride + px * 4;
      const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
      const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
      if (black || white) ++found;
    }
  }
  return found;
}

TEST_F(GnomeTwoMonitorsTest, ThePointerMovesOntoTheMonitorItsPointIsOn) {
  const auto listed = displays();
  ASSERT_EQ(listed.size(), 2u);
  const auto input = platform_->input->open();
  ASSERT_TRUE(input);
  struct Case {
    std::size_t display;
    int x, y;  // on that display
  };
  for (const Case& c : {Case{1, 400, 300}, Case{0, 200, 500}, Case{1, 100, 50}}) {
    const DisplayInfo& on = listed[c.display];
    const DisplayInfo& other = listed[1 - c.display];
    const Point at{on.x + c.x, on.y + c.y};
    ASSERT_TRUE(input->post_mouse(MouseEventType::moved, MouseButton::left, at, 0));
    EXPECT_EQ(input->pointer_position().value(), at);
    EXPECT_TRUE(eventually([&] {
      const auto image = platform_->displays->capture(on);
      return image && cursor_pixels(*image, c.x, c.y, 16) > 0;
    })) << "no cursor at "
        << c.x << "," << c.y << " on display " << c.display;
    const auto image = platform_->displays->capture(other);
    ASSERT_TRUE(image);
    EXPECT_EQ(cursor_pixels(*image, 0, 0, 4096), 0) << "a cursor is on display " << 1 - c.display;
  }
}

}  // namespace
}  // namespace corvane::testing
