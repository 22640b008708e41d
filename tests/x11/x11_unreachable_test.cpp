#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/desktop_platform.hpp"
#include "platform/x11/x11_platform.hpp"
#include "tools/input_tools.hpp"
#include "tools/screen_tools.hpp"
#include "xvfb_server.hpp"

namespace corvane::platform::x11 {
namespace {

using namespace std::chrono_literals;

constexpr const char* kListFailed = "Get active displays error: 1000";
constexpr const char* kNoConnection =
    "no connection could be established: (failed creating event source)";

void expect_every_tool_fails(Platform& platform) {
  EXPECT_EQ(tools::get_screen_info(*platform.displays).text, kListFailed);
  EXPECT_EQ(tools::screenshot(*platform.displays).text, kListFailed);
  EXPECT_EQ(tools::mouse_move(*platform.input, 1, 1).text, kNoConnection);
  EXPECT_EQ(tools::mouse_click(*platform.input, "left", true).text, kNoConnection);
  EXPECT_EQ(tools::keyboard_type(*platform.input, "x").text, kNoConnection);
}

// Sets an environment variable for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(X11Unreachable, WithoutDisplayTheDesktopPlatformIsUnavailable) {
  const ScopedEnvironment no_display("DISPLAY", nullptr);
  Platform platform = make_desktop_platform();
  expect_every_tool_fails(platform);
}

TEST(X11Unreachable, DesktopPlatformUsesTheServerNamedByDisplay) {
  const auto server = testing::XvfbServer::start("640x480x24");
  ASSERT_TRUE(server);
  const ScopedEnvironment display("DISPLAY", server->display_name().c_str());
  Platform platform = make_desktop_platform();
  const tools::ToolOutcome info = tools::get_screen_info(*platform.displays);
  EXPECT_TRUE(info.ok);
  EXPECT_NE(info.text.find("\"width\": 640,"), std::string::npos) << info.text;
}

TEST(X11Unreachable, AServerThatWentAwayFailsEveryToolWithoutEndingTheProcess) {
  auto server = testing::XvfbServer::start_above_the_others();
  ASSERT_TRUE(server);
  X11Options options;
  options.display_name = server->display_name();
  options.keymap_settle = 1ms;
  Platform platform = make_x11_platform(options);

  // A connection that is open while the server dies.
  auto connection = platform.input->open();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->post_text(U"\u00E9"));  // borrows a key: the map must be restored
  ASSERT_TRUE(connection->pointer_position());
  ASSERT_TRUE(connection->held_buttons());
  server->stop();
  EXPECT_FALSE(connection->post_mouse(MouseEventType::moved, MouseButton::left, {5, 5}, 0));
  EXPECT_FALSE(connection->post_mouse(MouseEventType::button_down, MouseButton::left, {}, 1));
  EXPECT_FALSE(connection->post_text(U"abc"));
  EXPECT_FALSE(connection->press_key(ControlKey::tab));
  // Not a made-up position or button state: an error that says why.
  constexpr const char* kPointerLost =
      "the pointer cannot be read: the connection to the X server is lost";
  const auto position = connection->pointer_position();
  ASSERT_FALSE(position);
  EXPECT_EQ(position.error(), kPointerLost);
  const auto held = connection->held_buttons();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), kPointerLost);
  connection.reset();

  expect_every_tool_fails(platform);
}

}  // namespace
}  // namespace corvane::platform::x11
