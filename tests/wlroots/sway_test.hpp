#pragma once
// A fixture with a private headless sway and the wlroots platform on it.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <optional>

#include "platform/wlroots/wlroots_platform.hpp"
#include "sway_session.hpp"

namespace corvane::testing {

class SwayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SwaySession::sway_installed()) GTEST_SKIP() << "sway is not installed";
    std::string why;
    session_ = SwaySession::start(why);
    ASSERT_TRUE(session_) << why;
    // The platform connects where WAYLAND_DISPLAY points, as in a user's session.
    ::setenv("WAYLAND_DISPLAY", session_->wayland_display().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", session_->runtime_dir().c_str(), 1);
    platform_ = platform::make_wlroots_platform(why);
    ASSERT_TRUE(platform_) << why;
  }
  void TearDown() override {
    platform_.reset();
    ::unsetenv("WAYLAND_DISPLAY");
  }

  std::unique_ptr<SwaySession> session_;
  std::optional<platform::Platform> platform_;
};

}  // namespace corvane::testing
