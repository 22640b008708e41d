#include <gtest/gtest.h>

#include "tools/click_counter.hpp"

namespace corvane::tools {
namespace {

using namespace std::chrono_literals;
using platform::MouseButton;

TEST(ClickCounter, CountsPressesOfEachButtonWithinTheInterval) {
  struct Press {
    MouseButton button;
    std::chrono::milliseconds at;
    std::int64_t count;
  };
  const Press presses[] = {
      {MouseButton::left, 0ms, 1},      {MouseButton::left, 100ms, 2},
      {MouseButton::right, 150ms, 1},   {MouseButton::left, 200ms, 3},
      {MouseButton::left, 600ms, 4},   // exactly the interval after the previous one
      {MouseButton::left, 1101ms, 1},  // a moment too late
      {MouseButton::right, 1200ms, 1},  {MouseButton::middle, 1200ms, 1},
      {MouseButton::middle, 1300ms, 2},
  };
  ClickCounter counter(400ms);
  const std::chrono::steady_clock::time_point start{};
  for (const Press& press : presses) {
    EXPECT_EQ(counter.press(press.button, start + press.at), press.count)
        << "press at " << press.at.count() << " ms";
  }
}

}  // namespace
}  // namespace corvane::tools
