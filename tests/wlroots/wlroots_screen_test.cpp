#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/wlroots/wlroots_display_source.hpp"
#include "support/eventually.hpp"
#include "support/pixels.hpp"
#include "support/png_reader.hpp"
#include "sway_test.hpp"
#include "test_window.hpp"
#include "tools/screen_tools.hpp"

namespace corvane::platform::wlroots {
namespace {

using testing::TestWindow;

constexpr std::uint32_t kWindowColour = 0x3366CC;

// Pixels of the rows whose colour inside [left, right) x [top, bottom) is
// not `inside`, or outside it is `inside`.
std::size_t misplaced_pixels(const testing::PixelRows& rows, int left, int top, int right,
                             int bottom, std::uint32_t inside) {
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    for (std::uint32_t x = 0; x < rows.width; ++x) {
      const bool in = int(x) >= left && int(x) < right && int(y) >= top && int(y) < bottom;
      const bool is = (testing::argb_at(rows, x, y) & 0xFFFFFF) == inside;
      if (in != is) ++wrong;
    }
  }
  return wrong;
}

testing::PixelRows rows_of(const CapturedImage& image) {
  return {image.data, image.stride, image.width, image.height, testing::PixelRows::Order::bgra};
}

class WlrootsScreen : public testing::SwayTest {
 protected:
  std::vector<DisplayInfo> displays() {
    const auto listed = platform_->displays->list_displays();
    if (!std::holds_alternative<std::vector<DisplayInfo>>(listed)) {
      ADD_FAILURE() << "the display list failed with " << std::get<std::int32_t>(listed);
      return {};
    }
    return std::get<std::vector<DisplayInfo>>(listed);
  }
  WlrootsDisplaySource& source() {
    return dynamic_cast<WlrootsDisplaySource&>(*platform_->displays);
  }
};

TEST_F(WlrootsScreen, ScreenInfoDescribesTheHeadlessOutput) {
  const auto list = displays();
  ASSERT_EQ(list.size(), 1U);
  const tools::ToolOutcome outcome = tools::get_screen_info(*platform_->displays);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(outcome.text, R"([
  {
    "height": 800,
    "id": )" + std::to_string(list[0].id) +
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

struct Arrangement {
  const char* name;
  std::vector<std::vector<std::string>> commands;  // swaymsg words, in order
  // Expected, main display first: x, y, width, height in points, pixel width.
  std::vector<std::array<double, 5>> expected;
};

TEST_F(WlrootsScreen, OutputsAreListedMainFirstInLogicalPoints) {
  const Arrangement arrangements[] = {
      {"second output to the right",
       {{"create_output"}, {"output", "HEADLESS-2", "mode", "800x600", "position", "1280", "100"}},
       {{0, 0, 1280, 800, 1280}, {1280, 100, 800, 600, 800}}},
      // The output at the compositor's origin is the main one, wherever it is listed.
      {"first output moved off the origin",
       {{"output", "HEADLESS-1", "position", "800", "0"},
        {"output", "HEADLESS-2", "position", "0", "0"}},
       {{0, 0, 800, 600, 800}, {800, 0, 1280, 800, 1280}}},
      // Scaled: points are logical, the pixel width stays the mode's.
      {"second output scaled",
       {{"output", "HEADLESS-2", "scale", "2", "position", "0", "0"},
        {"output", "HEADLESS-1", "position", "400", "0"}},
       {{0, 0, 400, 300, 800}, {400, 0, 1280, 800, 1280}}},
      // No output at the origin: the first listed is the main one.
      {"no output at the origin",
       {{"output", "HEADLESS-2", "scale", "1", "position", "1380", "0"},
        {"output", "HEADLESS-1", "position", "100", "50"}},
       {{0, 0, 1280, 800, 1280}, {1280, -50, 800, 600, 800}}},
      // Turned a quarter: the mode's height is the width as seen.
      {"second output turned",
       {{"output", "HEADLESS-2", "transform", "90"}},
       {{0, 0, 1280, 800, 1280}, {1280, -50, 600, 800, 600}}},
  };
  for (const Arrangement& arrangement : arrangements) {
    SCOPED_TRACE(arrangement.name);
    for (const auto& words : arrangement.commands) ASSERT_TRUE(session_->swaymsg(words));
    std::vector<DisplayInfo> list;
    const auto matches = [&] {
      list = displays();
      if (list.size() != arrangement.expected.size()) return false;
      for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& want = arrangement.expected[i];
        if (list[i].x != want[0] || list[i].y != want[1] || list[i].width != want[2] ||
            list[i].height != want[3] || list[i].pixel_width != std::uint32_t(want[4]) ||
            list[i].is_main != (i == 0)) {
          return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(testing::eventually(matches)) << "got " << list.size() << " displays";
  }
}

TEST_F(WlrootsScreen, CaptureShowsTheWindowWhereItIs) {
  const auto window =
      TestWindow::open(*session_, 400, 300, kWindowColour, TestWindow::Devices::none);
  ASSERT_TRUE(window) << "the test window did not show";
  const auto list = displays();
  ASSERT_EQ(list.size(), 1U);
  std::size_t wrong = 0;
  // The window is on screen once sway has drawn a frame with it.
  EXPECT_TRUE(testing::eventually([&] {
    const auto image = platform_->displays->capture(list[0]);
    if (!image) return false;
    EXPECT_EQ(image->width, 1280U);
    EXPECT_EQ(image->height, 800U);
    EXPECT_GE(image->size, image->stride * 799 + 1280 * 4);
    EXPECT_TRUE(image->opaque);
    wrong = misplaced_pixels(rows_of(*image), 100, 100, 500, 400, kWindowColour);
    return wrong == 0;
  })) << wrong
      << " pixels misplaced; " << source().last_failure();
}

TEST_F(WlrootsScreen, CaptureBufferIsReusedUnlessAnImageStillHoldsIt) {
  const auto list = displays();
  ASSERT_EQ(list.size(), 1U);
  ASSERT_TRUE(platform_->displays->capture(list[0])) << source().last_failure();
  ASSERT_TRUE(platform_->displays->capture(list[0])) << source().last_failure();
  EXPECT_EQ(source().buffers_made(), 1U);

  // An image still read elsewhere keeps its pixels while the next capture
  // goes into a buffer of its own.
  const auto held = platform_->displays->capture(list[0]);
  ASSERT_TRUE(held);
  const std::vector<std::uint8_t> before(held->data, held->data + held->size);
  const auto window =
      TestWindow::open(*session_, 400, 300, kWindowColour, TestWindow::Devices::none);
  ASSERT_TRUE(window);
  EXPECT_TRUE(testing::eventually([&] {
    const auto image = platform_->displays->capture(list[0]);
    return image && misplaced_pixels(rows_of(*image), 100, 100, 500, 400, kWindowColour) == 0;
  }));
  EXPECT_EQ(source().buffers_made(), 2U);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), held->data));
}

// Sway 1.7 cannot take a headless output away: an output that was never
// there stands for one that went.
TEST_F(WlrootsScreen, CaptureOfAnUnknownOutputFails) {
  const auto list = displays();
  ASSERT_EQ(list.size(), 1U);
  DisplayInfo never = list[0];
  never.id += 4242;
  EXPECT_FALSE(platform_->displays->capture(never));
  EXPECT_EQ(source().last_failure(), "the output is gone");
  EXPECT_TRUE(platform_->displays->capture(list[0])) << source().last_failure();
}

// A compositor that stops answering fails the capture instead of hanging it.
TEST_F(WlrootsScreen, CaptureFromAStoppedCompositorFailsPromptly) {
  const auto list = displays();
  ASSERT_EQ(list.size(), 1U);
  ASSERT_EQ(::kill(session_->pid(), SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  const auto image = platform_->displays->capture(list[0]);
  const auto took = std::chrono::steady_clock::now() - started;
  ::kill(session_->pid(), SIGCONT);
  EXPECT_FALSE(image);
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(WlrootsScreen, CallsFromSeveralThreadsTakeTurns) {
  const auto list = displays();
  ASSERT_EQ(list.size(), 1U);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (!platform_->displays->capture(list[0])) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

// Every call fails, none hangs, once the compositor is gone.
TEST_F(WlrootsScreen, CallsFailOnceTheCompositorIsGone) {
  const auto list = displays();
  ASSERT_EQ(list.size(), 1U);
  const auto input = platform_->input->open();
  ASSERT_TRUE(input);
  session_->stop();
  const auto listed = platform_->displays->list_displays();
  ASSERT_TRUE(std::holds_alternative<std::int32_t>(listed));
  EXPECT_EQ(std::get<std::int32_t>(listed), kDisplayListFailed);
  EXPECT_FALSE(platform_->displays->capture(list[0]));
  EXPECT_FALSE(input->post_mouse(MouseEventType::moved, MouseButton::left, Point{1, 1}, 0));
  EXPECT_FALSE(input->post_text(U"a"));
  const auto position = input->pointer_position();
  ASSERT_FALSE(position);
  EXPECT_EQ(position.error(),
            "the pointer cannot be read: the connection to the compositor is lost");
  EXPECT_FALSE(platform_->input->open());
}

// A compositor started again (here: a new session where WAYLAND_DISPLAY now
// points) is reached on the next call, displays and input alike.
TEST_F(WlrootsScreen, ReconnectsOnceTheCompositorIsBack) {
  const auto before = displays();
  ASSERT_EQ(before.size(), 1U);
  ASSERT_TRUE(platform_->displays->capture(before[0]));  // a buffer on the first connection
  ASSERT_TRUE(platform_->input->open());
  session_->stop();
  EXPECT_TRUE(std::holds_alternative<std::int32_t>(platform_->displays->list_displays()));

  std::string why;
  session_ = testing::SwaySession::start(why);
  ASSERT_TRUE(session_) << why;
  ::setenv("WAYLAND_DISPLAY", session_->wayland_display().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", session_->runtime_dir().c_str(), 1);
  const auto list = displays();
  ASSERT_EQ(list.size(), 1U) << source().last_failure();
  EXPECT_TRUE(platform_->displays->capture(list[0])) << source().last_failure();

  const auto input = platform_->input->open();
  ASSERT_TRUE(input);
  const auto window = TestWindow::open(*session_, 400, 300, kWindowColour,
                                       TestWindow::Devices::pointer_and_keyboard);
  ASSERT_TRUE(window);
  ASSERT_TRUE(input->post_mouse(MouseEventType::moved, MouseButton::left, Point{150, 170}, 0));
  EXPECT_TRUE(window->wait_until([](const TestWindow& w) {
    const auto seen = w.pointer_positions();
    return !seen.empty() && seen.back() == std::make_pair(50, 70);
  })) << window->report();
}

TEST_F(WlrootsScreen, ScreenshotDecodesToTheWindowOnTheOutput) {
  const auto window =
      TestWindow::open(*session_, 400, 300, kWindowColour, TestWindow::Devices::none);
  ASSERT_TRUE(window);
  std::size_t wrong = 0;
  EXPECT_TRUE(testing::eventually([&] {
    const tools::ToolOutcome outcome = tools::screenshot(*platform_->displays);
    if (!outcome.ok) return false;
    const auto png = testing::decode_png_data_url(outcome.text);
    if (!png || png->width != 1280 || png->height != 800) return false;
    wrong = misplaced_pixels(testing::rgba_rows(*png), 100, 100, 500, 400, kWindowColour);
    return wrong == 0;
  })) << wrong
      << " pixels misplaced";
}

}  // namespace
}  // namespace corvane::platform::wlroots
