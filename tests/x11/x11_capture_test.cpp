// Captures over the display source's kept connection: fresh servers that
// reset when idle, the shared memory path, screens that change size, images
// still in use, calls from several threads, and a server that goes away.

// gtest first: Xlib defines macros (None, Bool) that gtest uses as names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <thread>
#include <vector>

#include "platform/x11/x11_display_source.hpp"
#include "support/png_reader.hpp"
#include "tools/screen_tools.hpp"
#include "x11_test_support.hpp"
#include "xvfb_server.hpp"
#include "xvfb_test.hpp"

namespace corvane::platform::x11 {
namespace {

using testing::wrong_pixels;
using testing::XvfbServer;

constexpr const char* kListFailed = "Get active displays error: 1000";

X11Options options_for(const XvfbServer& server, bool use_shm = true) {
  X11Options options;
  options.display_name = server.display_name();
  options.use_shm = use_shm;
  return options;
}

auto colour(std::uint32_t rgb) {
  return [rgb](int, int) { return rgb; };
}

// A screenshot that must succeed and decode to width x height.
void expect_screenshot_of_size(DisplaySource& displays, std::uint32_t width, std::uint32_t height) {
  const tools::ToolOutcome outcome = tools::screenshot(displays);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  const auto png = testing::decode_png_data_url(outcome.text);
  ASSERT_TRUE(png) << "not a PNG data URL";
  EXPECT_EQ(png->width, width);
  EXPECT_EQ(png->height, height);
}

// Each call opened its own connection, and Xvfb (by default) resets when its
// last client leaves: the capture's connection came while the server was
// resetting after the listing's, and about 40 % of screenshots failed.
TEST(X11CaptureFreshServer, EveryScreenshotSucceedsThroughSharedMemory) {
  struct Size {
    const char* screen;
    std::uint32_t width, height;
  };
  const Size sizes[] = {
      {"1280x800x24", 1280, 800}, {"1366x768x24", 1366, 768}, {"1920x1080x24", 1920, 1080}};
  constexpr int kShots = 20;
  for (const Size& size : sizes) {
    SCOPED_TRACE(size.screen);
    XvfbServer::Options server_options;
    server_options.screen = size.screen;
    server_options.reset_when_idle = true;
    const auto server = XvfbServer::start(server_options);
    ASSERT_TRUE(server) << "Xvfb did not start";
    X11DisplaySource displays(options_for(*server));
    for (int shot = 0; shot < kShots; ++shot) {
      SCOPED_TRACE(shot);
      expect_screenshot_of_size(displays, size.width, size.height);
      if (::testing::Test::HasFatalFailure()) return;
    }
    const auto counts = displays.capture_counts();
    EXPECT_EQ(counts.shared_memory, std::uint64_t{kShots});
    EXPECT_EQ(counts.image_request, 0U);
  }
}

class X11Capture : public testing::XvfbTest {
 protected:
  static DisplayInfo main_display(X11DisplaySource& displays) {
    const auto listed = displays.list_displays();
    const auto* list = std::get_if<std::vector<DisplayInfo>>(&listed);
    return list != nullptr ? list->front() : DisplayInfo{};
  }
};

TEST_F(X11Capture, EachCaptureShowsTheScreenAsItIsNowOnTheWayAsked) {
  for (const bool use_shm : {true, false}) {
    SCOPED_TRACE(use_shm ? "shared memory" : "image request");
    X11DisplaySource displays(options_for(*server_, use_shm));
    const DisplayInfo main = main_display(displays);

    testing::show_pattern(display_);
    const auto patterned = displays.capture(main);
    ASSERT_TRUE(patterned);
    EXPECT_TRUE(patterned->opaque);
    EXPECT_EQ(wrong_pixels(*patterned, testing::pattern_pixel), 0U);

    testing::show_colour(display_, 0x3366CC);
    const auto coloured = displays.capture(main);
    ASSERT_TRUE(coloured);
    EXPECT_EQ(wrong_pixels(*coloured, colour(0x3366CC)), 0U);

    const auto counts = displays.capture_counts();
    EXPECT_EQ(counts.shared_memory, use_shm ? 2U : 0U);
    EXPECT_EQ(counts.image_request, use_shm ? 0U : 2U);
  }
}

TEST_F(X11Capture, AnImageStillInUseKeepsItsPixels) {
  X11DisplaySource displays(options_for(*server_));
  const DisplayInfo main = main_display(displays);
  testing::show_colour(display_, 0x112233);
  const auto first = displays.capture(main);
  ASSERT_TRUE(first);
  testing::show_colour(display_, 0xAABBCC);
  const auto second = displays.capture(main);
  ASSERT_TRUE(second);

  EXPECT_EQ(wrong_pixels(*first, colour(0x112233)), 0U);
  EXPECT_EQ(wrong_pixels(*second, colour(0xAABBCC)), 0U);
  EXPECT_EQ(displays.capture_counts().shared_memory, 2U);
}

TEST_F(X11Capture, FollowsTheScreenWhenItsSizeChanges) {
  testing::show_pattern(display_);
  X11DisplaySource displays(options_for(*server_));
  expect_screenshot_of_size(displays, 1280, 800);

  struct Step {
    unsigned width, height;
  };
  for (const Step step : {Step{1024, 768}, Step{640, 480}, Step{1280, 800}}) {
    SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height));
    testing::resize_screen(display_, step.width, step.height);
    expect_screenshot_of_size(displays, step.width, step.height);
    const auto image = displays.capture(main_display(displays));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, step.width);
    EXPECT_EQ(image->height, step.height);
    EXPECT_EQ(wrong_pixels(*image, testing::pattern_pixel), 0U);
  }
  EXPECT_EQ(displays.capture_counts().image_request, 0U);
}

TEST_F(X11Capture, CallsFromSeveralThreadsTakeTurns) {
  testing::show_pattern(display_);
  X11DisplaySource displays(options_for(*server_));
  constexpr int kThreads = 4;
  constexpr int kShotsEach = 5;
  std::vector<std::thread> threads;
  std::vector<int> good(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int shot = 0; shot < kShotsEach; ++shot) {
        const tools::ToolOutcome outcome = tools::screenshot(displays);
        const auto png = testing::decode_png_data_url(outcome.text);
        if (outcome.ok && png && png->width == 1280 && png->height == 800) ++good[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kShotsEach) << "thread " << t;
  EXPECT_EQ(displays.capture_counts().shared_memory, std::uint64_t{kThreads * kShotsEach});
}

// Lists on the real source, then ends the server before the capture.
class ServerEndsBeforeCapture final : public DisplaySource {
 public:
  ServerEndsBeforeCapture(DisplaySource& real, XvfbServer& server) : real_(real), server_(server) {}
  std::variant<std::vector<DisplayInfo>, std::int32_t> list_displays() override {
    return real_.list_displays();
  }
  std::optional<CapturedImage> capture(const DisplayInfo& display) override {
    server_.stop();
    return real_.capture(display);
  }

 private:
  DisplaySource& real_;
  XvfbServer& server_;
};

TEST(X11CaptureServerLoss, FailsWithTheToolTextsAndRecoversWhenAServerIsBack) {
  auto server = XvfbServer::start_above_the_others();
  ASSERT_TRUE(server) << "Xvfb did not start";
  const int number = server->display_number();
  X11DisplaySource displays(options_for(*server));
  expect_screenshot_of_size(displays, 1280, 800);

  // Gone between the listing and the capture.
  const auto listed = displays.list_displays();
  ASSERT_TRUE(std::holds_alternative<std::vector<DisplayInfo>>(listed));
  const std::uint32_t main_id = std::get<std::vector<DisplayInfo>>(listed).front().id;
  ServerEndsBeforeCapture ending(displays, *server);
  EXPECT_EQ(tools::screenshot(ending).text,
            "Screen:" + std::to_string(main_id) + " screenshot failed");

  // Gone for good.
  EXPECT_EQ(tools::screenshot(displays).text, kListFailed);
  EXPECT_EQ(tools::get_screen_info(displays).text, kListFailed);

  XvfbServer::Options same_number;
  same_number.display_number = number;
  server = XvfbServer::start(same_number);
  if (!server) GTEST_SKIP() << "display :" << number << " was taken by someone else meanwhile";
  expect_screenshot_of_size(displays, 1280, 800);

  // Restarted between two calls: the kept connection is stale, the call is not lost.
  server->stop();
  server = XvfbServer::start(same_number);
  if (!server) GTEST_SKIP() << "display :" << number << " was taken by someone else meanwhile";
  expect_screenshot_of_size(displays, 1280, 800);
}

}  // namespace
}  // namespace corvane::platform::x11
