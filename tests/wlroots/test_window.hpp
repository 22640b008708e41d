#pragma once
// The test window (wayland_test_window.cpp) as the tests see it: started on
// a sway session, its report read back from the file it writes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "sway_session.hpp"

namespace corvane::testing {

struct SeenButton {
  std::uint32_t code = 0;  // evdev: 272 left, 273 right, 274 middle
  bool pressed = false;
  int x = 0, y = 0;  // surface coordinates
  std::uint32_t time = 0;
  bool operator==(const SeenButton& other) const {
    return code == other.code && pressed == other.pressed && x == other.x && y == other.y;
  }
};

inline std::ostream& operator<<(std::ostream& out, const SeenButton& b) {
  return out << "button " << b.code << (b.pressed ? " down at " : " up at ") << b.x << ", " << b.y;
}

class TestWindow {
 public:
  // Whether the seat has a pointer and a keyboard (virtual ones) to wait for.
  enum class Devices { none, pointer_and_keyboard };

  // A window of `width` x `height` in one colour (0xRRGGBB), floating at
  // (100, 100); nullptr when it was not shown there (with the devices and
  // keyboard focus) in time.
  static std::unique_ptr<TestWindow> open(const SwaySession& session, int width, int height,
                                          std::uint32_t rgb, Devices devices);

  std::vector<std::string> lines() const;
  // The whole report, for a failure's message.
  std::string report() const;
  bool wait_until(const std::function<bool(const TestWindow&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  std::vector<SeenButton> buttons() const;
  // Pointer positions reported by enter and motion, in order.
  std::vector<std::pair<int, int>> pointer_positions() const;
  // The characters of the key presses; Return is a line feed.
  std::u32string typed() const;

 private:
  TestWindow() = default;

  TempDir folder_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace corvane::testing
