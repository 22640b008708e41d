// gtest first: Xlib defines macros (None, Bool) that gtest uses as names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/x11/x11_display_source.hpp"
#include "support/png_reader.hpp"
#include "tools/screen_tools.hpp"
#include "x11_test_support.hpp"
#include "xvfb_server.hpp"
#include "xvfb_test.hpp"

namespace corvane::platform::x11 {
namespace {

using testing::add_monitor;
using testing::pattern_pixel;
using testing::show_pattern;
using testing::wrong_pixels;

class X11Screen : public testing::XvfbTest {
 protected:
  X11DisplaySource source(bool use_shm = true) const {
    X11Options options;
    options.display_name = server_->display_name();
    options.use_shm = use_shm;
    return X11DisplaySource(options);
  }

  // The pattern as it stands from (left, top) on.
  static auto pattern_from(int left, int top) {
    return [=](int x, int y) { return pattern_pixel(left + x, top + y); };
  }
};

TEST_F(X11Screen, ScreenInfoDescribesTheXvfbScreen) {
  // The id is the name atom of the screen's one RandR monitor, as any client sees it.
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
  const Atom monitor_name = count == 1 ? monitors[0].name : None;
  XRRFreeMonitors(monitors);
  ASSERT_EQ(count, 1);
  ASSERT_NE(monitor_name, None);

  auto displays = source();
  const tools::ToolOutcome outcome = tools::get_screen_info(displays);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(outcome.text, R"([
  {
    "height": 800,
    "id": )" + std::to_string(monitor_name) +
                              R"(,
    "index": 0,
    "is_primary": true,
    "scale_factor": 1.0,
    "width": 1280,
    "x": 0,
    "y": 0
  }
])");
}

TEST_F(X11Screen, PrimaryMonitorComesFirstAndIsTheOrigin) {
  add_monitor(display_, "LEFT-HALF", 0, 0, 640, 800, false);
  add_monitor(display_, "RIGHT-HALF", 640, 100, 640, 700, true);
  auto displays = source();
  const auto listed = displays.list_displays();
  ASSERT_TRUE(std::holds_alternative<std::vector<DisplayInfo>>(listed));
  const auto& list = std::get<std::vector<DisplayInfo>>(listed);
  ASSERT_EQ(list.size(), 3U);  // the automatic monitor of the screen stays

  EXPECT_EQ(list[0].id, XInternAtom(display_, "RIGHT-HALF", True));
  EXPECT_TRUE(list[0].is_main);
  EXPECT_EQ(list[0].x, 0);
  EXPECT_EQ(list[0].y, 0);
  EXPECT_EQ(list[0].width, 640);
  EXPECT_EQ(list[0].height, 700);
  for (std::size_t i = 1; i < list.size(); ++i) {
    EXPECT_FALSE(list[i].is_main);
    EXPECT_EQ(list[i].x, -640);
    EXPECT_EQ(list[i].y, -100);
  }

  show_pattern(display_);
  const auto image = displays.capture(list[0]);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 640U);
  EXPECT_EQ(image->height, 700U);
  EXPECT_EQ(wrong_pixels(*image, pattern_from(640, 100)), 0U);
}

TEST_F(X11Screen, CaptureGivesThePaintedPixelsOpaqueThroughThePathAsked) {
  show_pattern(display_);
  for (const bool use_shm : {true, false}) {
    auto displays = source(use_shm);
    const auto listed = displays.list_displays();
    ASSERT_TRUE(std::holds_alternative<std::vector<DisplayInfo>>(listed));
    const auto image = displays.capture(std::get<std::vector<DisplayInfo>>(listed).front());
    ASSERT_TRUE(image) << "shared memory " << use_shm;
    EXPECT_EQ(image->width, 1280U);
    EXPECT_EQ(image->height, 800U);
    EXPECT_GE(image->stride, 1280U * 4);
    EXPECT_GE(image->size, image->stride * 799 + 1280 * 4);
    EXPECT_EQ(wrong_pixels(*image, pattern_pixel), 0U) << "shared memory " << use_shm;
    // Xvfb offers MIT-SHM to local clients: a capture that fell back is a fault.
    const auto counts = displays.capture_counts();
    EXPECT_EQ(counts.shared_memory, use_shm ? 1U : 0U);
    EXPECT_EQ(counts.image_request, use_shm ? 0U : 1U);
  }
}

TEST_F(X11Screen, CaptureOfAVanishedMonitorFails) {
  auto displays = source();
  DisplayInfo gone;
  gone.id = 4242;
  EXPECT_FALSE(displays.capture(gone));
}

// Needs the real PNG encoder.
TEST_F(X11Screen, ScreenshotDecodesToThePaintedPixels) {
  show_pattern(display_);
  auto displays = source();
  const tools::ToolOutcome outcome = tools::screenshot(displays);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  const auto png = testing::decode_png_data_url(outcome.text);
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 1280U);
  ASSERT_EQ(png->height, 800U);
  const auto opaque_pattern = [](int x, int y) { return 0xFF000000u | pattern_pixel(x, y); };
  EXPECT_EQ(wrong_pixels(testing::rgba_rows(*png), opaque_pattern), 0U);
}

}  // namespace
}  // namespace corvane::platform::x11
