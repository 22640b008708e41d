#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/wlroots/wlroots_platform.hpp"
#include "support/temp_dir.hpp"

namespace corvane::platform {
namespace {

// WAYLAND_DISPLAY set for one test, then unset.
class WaylandDisplayVariable {
 public:
  explicit WaylandDisplayVariable(const std::string& value) {
    ::setenv("WAYLAND_DISPLAY", value.c_str(), 1);
  }
  ~WaylandDisplayVariable() { ::unsetenv("WAYLAND_DISPLAY"); }
  WaylandDisplayVariable(const WaylandDisplayVariable&) = delete;
  WaylandDisplayVariable& operator=(const WaylandDisplayVariable&) = delete;
};

TEST(WlrootsUnreachable, NoCompositorGivesNoPlatformAndSaysWhy) {
  const testing::TempDir folder;
  const WaylandDisplayVariable variable((folder.path() / "wayland-9").string());
  std::string why;
  EXPECT_FALSE(make_wlroots_platform(why));
  EXPECT_EQ(why, "no Wayland compositor answers at WAYLAND_DISPLAY");
}

// A socket that accepts and never answers: the factory gives up instead of hanging.
TEST(WlrootsUnreachable, SilentCompositorGivesNoPlatformPromptly) {
  const testing::TempDir folder;
  const std::string path = (folder.path() / "wayland-silent").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  const WaylandDisplayVariable variable(path);
  std::string why;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(make_wlroots_platform(why));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(why, "the Wayland compositor did not list its globals");
  ::close(listener);
}

}  // namespace
}  // namespace corvane::platform
