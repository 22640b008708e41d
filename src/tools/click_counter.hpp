#pragma once
// Click counts of one input connection: a press of the same button within the
// double-click interval continues the previous count, any other press is 1.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/input_source.hpp"

namespace corvane::tools {

class ClickCounter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ClickCounter(std::chrono::milliseconds double_click_interval)
      : interval_(double_click_interval) {}

  // The click count of a press of `button` at `when`.
  std::int64_t press(platform::MouseButton button, TimePoint when);

 private:
  struct LastPress {
    std::optional<TimePoint> at;
    std::int64_t count = 0;
  };

  std::chrono::milliseconds interval_;
  std::array<LastPress, 3> last_{};
};

}  // namespace corvane::tools
