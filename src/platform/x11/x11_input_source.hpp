#pragma once
// Synthetic input through the XTest extension; each connection is its own
// X connection, so calls on different threads never share one.

#include <mutex>

#include "platform/input_source.hpp"
#include "platform/x11/x11_platform.hpp"

namespace corvane::platform::x11 {

class X11InputSource final : public InputSource {
 public:
  explicit X11InputSource(X11Options options) : options_(std::move(options)) {}

  // nullptr when the server cannot be reached or lacks XTest. The first
  // connection first empties the spare keycodes that an earlier typing
  // process left bound (it was killed or crashed).
  std::unique_ptr<InputConnection> open() override;

 private:
  X11Options options_;
  std::mutex mutex_;
  bool keys_restored_ = false;
};

}  // namespace corvane::platform::x11
