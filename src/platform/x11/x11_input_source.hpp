#pragma once
// Synthetic input through the XTest extension; each connection is its own
// X connection, so calls on different threads never share one.

#include "platform/input_source.hpp"
#include "platform/x11/x11_platform.hpp"

namespace corvane::platform::x11 {

class X11InputSource final : public InputSource {
 public:
  explicit X11InputSource(X11Options options) : options_(std::move(options)) {}

  // nullptr when the server cannot be reached or lacks XTest.
  std::unique_ptr<InputConnection> open() override;

 private:
  X11Options options_;
};

}  // namespace corvane::platform::x11
