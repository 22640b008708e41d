#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "sway_test.hpp"
#include "test_window.hpp"
#include "tools/input_tools.hpp"

namespace corvane::platform::wlroots {
namespace {

using namespace std::chrono_literals;
using testing::SeenButton;
using testing::TestWindow;

constexpr std::uint32_t kLeft = 272, kRight = 273, kMiddle = 274;

class WlrootsInput : public testing::SwayTest {
 protected:
  void SetUp() override {
    SwayTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // The virtual devices exist before the window, so it sees them from the start.
    connection_ = platform_->input->open();
    ASSERT_TRUE(connection_);
    window_ =
        TestWindow::open(*session_, 400, 300, 0x3366CC, TestWindow::Devices::pointer_and_keyboard);
    ASSERT_TRUE(window_) << "the test window did not show";
  }
  void TearDown() override {
    connection_.reset();
    window_.reset();
    SwayTest::TearDown();
  }

  bool window_saw_pointer_at(int x, int y) const {
    return window_->wait_until([&](const TestWindow& w) {
      const auto seen = w.pointer_positions();
      return !seen.empty() && seen.back() == std::make_pair(x, y);
    });
  }

  std::unique_ptr<InputConnection> connection_;
  std::unique_ptr<TestWindow> window_;
};

TEST_F(WlrootsInput, PointerStartsAtTheMainOutputsCentreAndIsWhereItWasLastPut) {
  const auto start = connection_->pointer_position();
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(start.value(), (Point{640, 400}));
  // The window lies at (100, 100): a point on it is seen at its own coordinates.
  const std::pair<int, int> targets[] = {{150, 170}, {100, 100}, {499, 399}, {321, 123}};
  for (const auto& [x, y] : targets) {
    EXPECT_EQ(tools::mouse_move(*platform_->input, x, y).text,
              "Moved mouse to (" + std::to_string(x) + ", " + std::to_string(y) + ")");
    EXPECT_TRUE(window_saw_pointer_at(x - 100, y - 100)) << x << ", " << y << window_->report();
    const auto position = platform_->input->open()->pointer_position();
    ASSERT_TRUE(position) << position.error();
    EXPECT_EQ(position.value(), (Point{double(x), double(y)}));
  }
}

// No output at the compositor's origin: points start at the first output's
// corner, and absolute motion spans the box of both outputs, which starts
// higher than the main one.
TEST_F(WlrootsInput, PointsAreRelativeToTheMainOutputWhereverTheOutputsLie) {
  window_.reset();
  ASSERT_TRUE(session_->swaymsg({"output", "HEADLESS-1", "position", "100", "50"}));
  ASSERT_TRUE(session_->swaymsg({"create_output"}));
  ASSERT_TRUE(
      session_->swaymsg({"output", "HEADLESS-2", "mode", "800x600", "position", "1380", "0"}));
  std::vector<DisplayInfo> list;
  ASSERT_TRUE(testing::eventually([&] {
    const auto listed = platform_->displays->list_displays();
    if (!std::holds_alternative<std::vector<DisplayInfo>>(listed)) return false;
    list = std::get<std::vector<DisplayInfo>>(listed);
    return list.size() == 2 && list[1].x == 1280 && list[1].y == -50;
  }));
  window_ =
      TestWindow::open(*session_, 400, 300, 0x3366CC, TestWindow::Devices::pointer_and_keyboard);
  ASSERT_TRUE(window_);
  // The window lies at (100, 100) in the compositor's space: (0, 50) in points.
  ASSERT_TRUE(tools::mouse_move(*platform_->input, 50, 120).ok);
  EXPECT_TRUE(window_saw_pointer_at(50, 70)) << window_->report();
}

TEST_F(WlrootsInput, ClicksReachTheWindowWhereThePointerIs) {
  ASSERT_TRUE(tools::mouse_move(*platform_->input, 150, 170).ok);
  const std::pair<const char*, std::uint32_t> buttons[] = {
      {"left", kLeft}, {"middle", kMiddle}, {"right", kRight}};
  std::vector<SeenButton> expected;
  for (const auto& [name, code] : buttons) {
    EXPECT_EQ(tools::mouse_click(*platform_->input, name, false).text,
              std::string("Clicked ") + name);
    expected.push_back({code, true, 50, 70, 0});
    expected.push_back({code, false, 50, 70, 0});
  }
  ASSERT_TRUE(window_->wait_until([&](const TestWindow& w) { return w.buttons().size() >= 6; }));
  EXPECT_EQ(window_->buttons(), expected) << window_->report();
}

TEST_F(WlrootsInput, DoubleClickPressesTwiceWithAPauseBetween) {
  ASSERT_TRUE(tools::mouse_move(*platform_->input, 110, 110).ok);
  EXPECT_EQ(tools::mouse_click(*platform_->input, "left", true).text, "Clicked left");
  ASSERT_TRUE(window_->wait_until([&](const TestWindow& w) { return w.buttons().size() >= 4; }));
  const auto seen = window_->buttons();
  const std::vector<SeenButton> expected = {{kLeft, true, 10, 10, 0},
                                            {kLeft, false, 10, 10, 0},
                                            {kLeft, true, 10, 10, 0},
                                            {kLeft, false, 10, 10, 0}};
  EXPECT_EQ(seen, expected) << window_->report();
  ASSERT_EQ(seen.size(), 4U);
  // Half the tools' pause still tells a pause from two clicks sent together.
  EXPECT_GE(seen[2].time - seen[0].time, 25U);
}

TEST_F(WlrootsInput, HeldButtonsAreKnownAndReleasedWhenTheConnectionGoes) {
  ASSERT_TRUE(tools::mouse_move(*platform_->input, 110, 110).ok);
  ASSERT_TRUE(
      connection_->post_mouse(MouseEventType::button_down, MouseButton::left, Point{10, 10}, 1));
  const auto held = platform_->input->open()->held_buttons();
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(held.value().left);
  EXPECT_FALSE(held.value().right);

  // A move with the button down is a drag to the window.
  ASSERT_TRUE(tools::mouse_move(*platform_->input, 160, 140).ok);
  EXPECT_TRUE(window_saw_pointer_at(60, 40));

  connection_.reset();
  ASSERT_TRUE(window_->wait_until([&](const TestWindow& w) { return w.buttons().size() >= 2; }));
  const std::vector<SeenButton> expected = {{kLeft, true, 10, 10, 0}, {kLeft, false, 60, 40, 0}};
  EXPECT_EQ(window_->buttons(), expected) << window_->report();
  const auto after = platform_->input->open()->held_buttons();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after.value().left);
}

TEST_F(WlrootsInput, TypedTextReachesTheFocusedWindowExactly) {
  struct Case {
    const char* text;
    std::u32string expected;
  };
  const Case cases[] = {
      {"Hello, \xC3\xA9 \xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       U"Hello, \u00E9 \u00DF \u65E5\u672C \U0001F600"},
      {"line\nnext\ttab\r", U"line\nnext\ttab\n"},
  };
  std::u32string all;
  for (const Case& c : cases) {
    all += c.expected;
    EXPECT_EQ(tools::keyboard_type(*platform_->input, c.text).text,
              "Typed " + std::to_string(c.expected.size()) + " chars");
    EXPECT_TRUE(
        window_->wait_until([&](const TestWindow& w) { return w.typed().size() >= all.size(); }));
    EXPECT_EQ(window_->typed(), all);
  }
}

// The typing tool posts short pieces; one post may still hold more distinct
// characters than one keymap has keys for.
TEST_F(WlrootsInput, OnePostWithMoreDistinctCharactersThanAKeymapHolds) {
  std::u32string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) text.push_back(c);  // 300 CJK ideographs
  text += U"\u4E00a";  // a character of the first keymap, typed again with the last
  ASSERT_TRUE(connection_->post_text(text));
  EXPECT_TRUE(
      window_->wait_until([&](const TestWindow& w) { return w.typed().size() >= text.size(); }));
  EXPECT_EQ(window_->typed(), text);
}

TEST_F(WlrootsInput, ControlKeysPressReturnAndTab) {
  ASSERT_TRUE(connection_->press_key(ControlKey::tab));
  ASSERT_TRUE(connection_->press_key(ControlKey::line_feed));
  ASSERT_TRUE(connection_->press_key(ControlKey::carriage_return));
  EXPECT_TRUE(window_->wait_until([&](const TestWindow& w) { return w.typed().size() >= 3; }));
  EXPECT_EQ(window_->typed(), U"\t\n\n");
  EXPECT_EQ(connection_->double_click_interval(), 400ms);
}

}  // namespace
}  // namespace corvane::platform::wlroots
