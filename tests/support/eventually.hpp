#pragma once
// Waiting for a condition that another thread or process brings about.

#include <chrono>
#include <thread>

namespace corvane::testing {

// How long a test waits for something that should happen: generous, because
// sanitizer builds under a parallel ctest run many times slower.
inline constexpr std::chrono::seconds kWait{10};

// Polls until the condition holds or the time is up; true when it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace corvane::testing
