// gtest first: Xlib defines macros (None, Bool) that gtest uses as names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/x11/x11_input_source.hpp"
#include "tools/input_tools.hpp"
#include "x11_test_support.hpp"
#include "xvfb_server.hpp"
#include "xvfb_test.hpp"

extern char** environ;

namespace corvane::platform::x11 {
namespace {

using namespace std::chrono_literals;
using testing::SeenEvent;
using testing::TestWindow;

// The typing child (x11_typing_child.cpp), killed by its pid at the latest
// when the object goes away.
class TypingChild {
 public:
  TypingChild(const std::string& display_name, const std::string& first,
              const std::string& second) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) return;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
      close(to_child[0]);
      close(to_child[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::string path = CORVANE_TYPING_CHILD;
    std::string display = display_name, first_text = first, second_text = second;
    char* argv[] = {path.data(), display.data(), first_text.data(), second_text.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
  }
  ~TypingChild() {
    kill_now();
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }

  TypingChild(const TypingChild&) = delete;
  TypingChild& operator=(const TypingChild&) = delete;

  // Waits for the child's line that it has typed its first text.
  bool wait_until_typed(std::chrono::milliseconds limit = 20s) {
    if (pid_ <= 0) return false;
    std::string said;
    pollfd readable{stdout_, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (said.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[16];
      const ssize_t got = read(stdout_, buffer, sizeof buffer);
      if (got <= 0) return false;
      said.append(buffer, static_cast<std::size_t>(got));
    }
    return said == "typed\n";
  }

  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  int stdout_ = -1;
};

class X11Input : public testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (HasFatalFailure()) return;
    X11Options options;
    options.display_name = server_->display_name();
    // The typer's window reads its events in order and takes up each map
    // change as it reads it: a key pressed right after its binding changed
    // reaches it after the change. It reads only when asked, as a busy client
    // would; the typer waits until it has read every key before it binds a
    // pressed key again, however long that takes.
    options.key_binding_pause = 0ms;
    options.pause_for_clients = [this](std::chrono::milliseconds) {
      if (typing_window_ && !typing_window_->read_everything_sent()) {
        ADD_FAILURE() << "the test window did not read its events";
      }
    };
    input_ = std::make_unique<X11InputSource>(options);
  }
  void TearDown() override {
    input_.reset();
    typing_window_.reset();
    XvfbTest::TearDown();
  }

  // The focused window that the typer waits for.
  TestWindow* open_typing_window() {
    typing_window_ =
        TestWindow::open(server_->display_name(), 0, 0, 400, 300, TestWindow::Reading::when_asked);
    return typing_window_.get();
  }

  std::pair<int, int> pointer() const {
    Window root = None, child = None;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &window_x,
                  &window_y, &mask);
    return {x, y};
  }

  static std::size_t count(const std::vector<SeenEvent>& events, int type) {
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [&](const SeenEvent& e) { return e.type == type; }));
  }

  std::unique_ptr<X11InputSource> input_;
  std::unique_ptr<TestWindow> typing_window_;
};

TEST_F(X11Input, MouseMovePutsThePointerThere) {
  const std::pair<int, int> targets[] = {{321, 123}, {0, 0}, {1279, 799}, {17, 640}};
  for (const auto& [x, y] : targets) {
    const tools::ToolOutcome outcome = tools::mouse_move(*input_, x, y);
    EXPECT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(pointer(), std::make_pair(x, y));
  }
}

TEST_F(X11Input, MouseMoveIsRelativeToThePrimaryMonitor) {
  testing::add_monitor(display_, "RIGHT-HALF", 640, 100, 640, 700, true);
  EXPECT_EQ(tools::mouse_move(*input_, -100, 50).text, "Moved mouse to (-100, 50)");
  EXPECT_EQ(pointer(), std::make_pair(540, 150));
  const auto connection = input_->open();
  ASSERT_TRUE(connection);
  const auto position = connection->pointer_position();
  ASSERT_TRUE(position) << position.error();
  EXPECT_EQ(position.value(), (Point{-100, 50}));
}

TEST_F(X11Input, ClicksReachTheWindowUnderThePointer) {
  const auto window = TestWindow::open(server_->display_name(), 100, 100, 400, 300);
  ASSERT_TRUE(window);
  ASSERT_TRUE(tools::mouse_move(*input_, 150, 170).ok);
  const std::pair<const char*, unsigned> buttons[] = {{"left", 1}, {"middle", 2}, {"right", 3}};
  for (const auto& [name, number] : buttons) {
    EXPECT_EQ(tools::mouse_click(*input_, name, false).text, std::string("Clicked ") + name);
  }
  ASSERT_TRUE(
      window->wait_until([](const auto& events) { return count(events, ButtonRelease) == 3; }));
  std::vector<std::pair<int, unsigned>> clicks;
  for (const SeenEvent& event : window->events()) {
    if (event.type != ButtonPress && event.type != ButtonRelease) continue;
    clicks.emplace_back(event.type, event.button);
    EXPECT_EQ(event.x, 50);
    EXPECT_EQ(event.y, 70);
  }
  const std::vector<std::pair<int, unsigned>> expected = {{ButtonPress, 1}, {ButtonRelease, 1},
                                                          {ButtonPress, 2}, {ButtonRelease, 2},
                                                          {ButtonPress, 3}, {ButtonRelease, 3}};
  EXPECT_EQ(clicks, expected);
}

TEST_F(X11Input, DoubleClickPressesTwiceWithAPauseBetween) {
  const auto window = TestWindow::open(server_->display_name(), 0, 0, 400, 300);
  ASSERT_TRUE(window);
  ASSERT_TRUE(tools::mouse_move(*input_, 10, 10).ok);
  EXPECT_EQ(tools::mouse_click(*input_, "left", true).text, "Clicked left");
  ASSERT_TRUE(
      window->wait_until([](const auto& events) { return count(events, ButtonRelease) == 2; }));
  std::vector<int> buttons;
  std::vector<Time> presses;
  for (const SeenEvent& event : window->events()) {
    if (event.type == ButtonPress || event.type == ButtonRelease) buttons.push_back(event.type);
    if (event.type == ButtonPress) presses.push_back(event.time);
  }
  EXPECT_EQ(buttons, (std::vector<int>{ButtonPress, ButtonRelease, ButtonPress, ButtonRelease}));
  ASSERT_EQ(presses.size(), 2U);
  // Server time in milliseconds, from a clock that may tick coarsely: half
  // the 50 ms pause still tells a pause from two clicks sent together.
  EXPECT_GE(presses[1] - presses[0], Time{25});
}

TEST_F(X11Input, HeldButtonsTurnMovesIntoDrags) {
  const auto window = TestWindow::open(server_->display_name(), 0, 0, 400, 300);
  ASSERT_TRUE(window);
  ASSERT_TRUE(tools::mouse_move(*input_, 10, 10).ok);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);  // the user holds the left button
  XSync(display_, False);
  {
    const auto connection = input_->open();
    ASSERT_TRUE(connection);
    const auto held = connection->held_buttons();
    ASSERT_TRUE(held) << held.error();
    EXPECT_TRUE(held.value().left);
    EXPECT_FALSE(held.value().right);
  }
  ASSERT_TRUE(tools::mouse_move(*input_, 60, 40).ok);
  ASSERT_TRUE(window->wait_until([](const auto& events) {
    return std::any_of(events.begin(), events.end(), [](const SeenEvent& e) {
      return e.type == MotionNotify && e.x == 60 && e.y == 40;
    });
  }));
  const auto events = window->events();
  const auto drag = std::find_if(events.begin(), events.end(), [](const SeenEvent& e) {
    return e.type == MotionNotify && e.x == 60;
  });
  ASSERT_NE(drag, events.end());
  EXPECT_NE(drag->state & Button1Mask, 0U);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

TEST_F(X11Input, TypedTextReachesTheFocusedWindowAndTheKeyboardMapIsRestored) {
  const std::vector<KeySym> map_before = testing::keyboard_map(display_);
  TestWindow* const window = open_typing_window();
  ASSERT_TRUE(window);

  const std::string text =
      "Hello, World!\n\tcaf\xC3\xA9 Stra\xC3\x9F"
      "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80~";
  const std::u32string expected =
      U"Hello, World!\n\tcaf\u00E9 Stra\u00DFe \u65E5\u672C \U0001F600~";
  const tools::ToolOutcome outcome = tools::keyboard_type(*input_, text);
  EXPECT_EQ(outcome.text, "Typed " + std::to_string(expected.size()) + " chars");

  ASSERT_TRUE(window->read_everything_sent());
  EXPECT_EQ(window->typed(), expected);
  EXPECT_EQ(testing::keyboard_map(display_), map_before);
}

TEST_F(X11Input, TypesMoreDistinctUnmappedCharactersThanThereAreSpareKeys) {
  const std::vector<KeySym> map_before = testing::keyboard_map(display_);
  TestWindow* const window = open_typing_window();
  ASSERT_TRUE(window);
  std::u32string expected;
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 64; ++c) {  // 64 CJK ideographs
    expected.push_back(c);
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  EXPECT_EQ(tools::keyboard_type(*input_, text).text, "Typed 64 chars");
  ASSERT_TRUE(window->read_everything_sent());
  EXPECT_EQ(window->typed(), expected);
  EXPECT_EQ(testing::keyboard_map(display_), map_before);
}

// The child binds spare keycodes to type characters that are not on the
// keyboard and is killed before it can give them back.
TEST_F(X11Input, BindingsOfAKilledTypistAreUndoneByTheNextStart) {
  int min_keycode = 0, max_keycode = 0;
  XDisplayKeycodes(display_, &min_keycode, &max_keycode);
  const auto min_code = static_cast<std::size_t>(min_keycode);
  const auto max_code = static_cast<std::size_t>(max_keycode);
  const std::vector<KeySym> map_before = testing::keyboard_map(display_);
  const std::size_t per_code = map_before.size() / (max_code - min_code + 1);
  const auto row_at = [&](std::size_t code) {
    return static_cast<std::ptrdiff_t>((code - min_code) * per_code);
  };
  const auto row = [&](const std::vector<KeySym>& map, std::size_t code) {
    return std::vector<KeySym>(map.begin() + row_at(code),
                               map.begin() + row_at(code) + static_cast<std::ptrdiff_t>(per_code));
  };

  // More distinct characters than there are spare keys: some are bound twice.
  std::string first = "abc ";
  for (char32_t c = 0x4E00; c < 0x4E00 + 64; ++c) {
    first += static_cast<char>(0xE0 | (c >> 12));
    first += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    first += static_cast<char>(0x80 | (c & 0x3F));
  }
  TypingChild child(server_->display_name(), first, "caf\xC3\xA9 \xE2\x82\xAC\xE2\x88\x9E");
  ASSERT_TRUE(child.wait_until_typed()) << "the typing child did not start";

  const std::vector<KeySym> map_during = testing::keyboard_map(display_);
  std::vector<std::size_t> borrowed;
  for (std::size_t code = min_code; code <= max_code; ++code) {
    if (row(map_during, code) != row(map_before, code)) borrowed.push_back(code);
  }
  ASSERT_GE(borrowed.size(), 2U) << "the child bound too few keys to tell anything";
  child.kill_now();

  // Meanwhile someone else binds one of them for their own use: that one stays.
  const std::size_t users_code = borrowed.front();
  std::vector<KeySym> users_row(per_code, NoSymbol);
  users_row[0] = XK_F35;
  XChangeKeyboardMapping(display_, static_cast<int>(users_code), static_cast<int>(per_code),
                         users_row.data(), 1);
  XSync(display_, False);
  std::vector<KeySym> expected = map_before;
  const std::vector<KeySym> users_map = testing::keyboard_map(display_);
  std::copy_n(users_map.begin() + row_at(users_code), per_code,
              expected.begin() + row_at(users_code));

  X11Options options;
  options.display_name = server_->display_name();
  X11InputSource next_start(options);
  ASSERT_TRUE(next_start.open());
  EXPECT_EQ(testing::keyboard_map(display_), expected);
}

TEST_F(X11Input, DoubleClickIntervalComesFromTheSettingsManager) {
  {
    const auto connection = input_->open();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->double_click_interval(), 400ms);  // without a settings manager
  }
  // Net/DoubleClickTime = 250 as a settings manager publishes it (little-endian).
  const unsigned char settings[] = {
      0,   0,   0,   0,   1,   0,   0,   0,   1,   0,   0,   0,  // order, serial, one setting
      0,   0,   19,  0,   'N', 'e', 't', '/', 'D', 'o', 'u', 'b', 'l', 'e',
      'C', 'l', 'i', 'c', 'k', 'T', 'i', 'm', 'e', 0,   0,   0,   0,   0,  // name, padding, serial
      250, 0,   0,   0};
  const Window manager =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(display_, "_XSETTINGS_SETTINGS", False);
  XChangeProperty(display_, manager, property, property, 8, PropModeReplace, settings,
                  sizeof settings);
  XSetSelectionOwner(display_, XInternAtom(display_, "_XSETTINGS_S0", False), manager, CurrentTime);
  XSync(display_, False);
  const auto connection = input_->open();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->double_click_interval(), 250ms);
}

}  // namespace
}  // namespace corvane::platform::x11
