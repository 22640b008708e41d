#pragma once
// A fixture with a private Xvfb and a connection of the test's own to it.

// gtest first: Xlib defines macros (None, Bool) that gtest uses as names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>

#include "xvfb_server.hpp"

namespace corvane::testing {

class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = XvfbServer::start();
    ASSERT_TRUE(server_) << "Xvfb did not start";
    display_ = XOpenDisplay(server_->display_name().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  std::unique_ptr<XvfbServer> server_;
  Display* display_ = nullptr;
};

}  // namespace corvane::testing
