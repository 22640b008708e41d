#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "relay/log_throttle.hpp"
#include "support/stderr_capture.hpp"

namespace corvane::relay {
namespace {

using namespace std::chrono_literals;
using Clock = LogThrottle::Clock;

const Clock::time_point kStart = Clock::time_point() + 1000h;

class Recorded {
 public:
  LogThrottle throttle(Clock::duration interval = 10s, std::size_t max_keys = 64) {
    return LogThrottle(interval, max_keys,
                       [this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The lines logged since the last call.
  std::vector<std::string> take() { return std::exchange(lines_, {}); }

 private:
  std::vector<std::string> lines_;
};

using Lines = std::vector<std::string>;

TEST(LogThrottle, AFloodIsOneLineAndACountPerInterval) {
  Recorded log;
  LogThrottle throttle = log.throttle();
  for (int i = 0; i < 100; ++i) {
    throttle.note("accept", "accept failed: Too many open files #" + std::to_string(i),
                  kStart + i * 100ms);
  }
  EXPECT_EQ(log.take(), Lines{"accept failed: Too many open files #0"});
  throttle.note("accept", "accept failed: Too many open files #100", kStart + 10s);
  EXPECT_EQ(log.take(), (Lines{"accept failed: Too many open files #99 (99 like this within 10 s)",
                               "accept failed: Too many open files #100"}));
  throttle.note("accept", "accept failed: Too many open files #101", kStart + 19s);
  EXPECT_EQ(log.take(), Lines{});
  // Quiet for a whole interval: the next line comes at once, after the count.
  throttle.note("accept", "accept failed: Bad file descriptor", kStart + 60s);
  EXPECT_EQ(log.take(), (Lines{"accept failed: Too many open files #101 (1 like this within 10 s)",
                               "accept failed: Bad file descriptor"}));
  throttle.note("accept", "accept failed: again", kStart + 70s);
  EXPECT_EQ(log.take(), Lines{"accept failed: again"});
}

TEST(LogThrottle, KindsAreCountedApart) {
  Recorded log;
  LogThrottle throttle = log.throttle();
  throttle.note("upgrade", "refused an upgrade from 10.0.0.1", kStart);
  throttle.note("per-address", "refused a connection from 10.0.0.2", kStart);
  throttle.note("upgrade", "refused an upgrade from 10.0.0.3", kStart + 1s);
  throttle.note("per-address", "refused a connection from 10.0.0.4", kStart + 1s);
  throttle.note("per-address", "refused a connection from 10.0.0.5", kStart + 2s);
  EXPECT_EQ(log.take(),
            (Lines{"refused an upgrade from 10.0.0.1", "refused a connection from 10.0.0.2"}));
  throttle.flush(kStart + 10s);
  EXPECT_EQ(log.take(), (Lines{"refused an upgrade from 10.0.0.3 (1 like this within 10 s)",
                               "refused a connection from 10.0.0.5 (2 like this within 10 s)"}));
}

TEST(LogThrottle, FlushLogsCountsOnlyOnceTheirIntervalHasPassed) {
  Recorded log;
  LogThrottle throttle = log.throttle(500ms);
  throttle.note("k", "first", kStart);
  throttle.note("k", "second", kStart + 100ms);
  throttle.note("k", "third", kStart + 200ms);
  EXPECT_EQ(log.take(), Lines{"first"});
  throttle.flush(kStart + 499ms);
  EXPECT_EQ(log.take(), Lines{});
  throttle.flush(kStart + 500ms);
  EXPECT_EQ(log.take(), Lines{"third (2 like this within 500 ms)"});
  throttle.flush(kStart + 2s);
  EXPECT_EQ(log.take(), Lines{});
  // Nothing is left to tell: the next line comes at once and alone.
  throttle.note("k", "fourth", kStart + 2s);
  EXPECT_EQ(log.take(), Lines{"fourth"});
}

TEST(LogThrottle, KeepsABoundedNumberOfKinds) {
  Recorded log;
  LogThrottle throttle = log.throttle(10s, 2);
  throttle.note("a", "a1", kStart);
  throttle.note("a", "a2", kStart + 1s);
  throttle.note("b", "b1", kStart + 2s);
  throttle.note("b", "b2", kStart + 3s);
  EXPECT_EQ(log.take(), (Lines{"a1", "b1"}));
  // A third kind pushes out the one logged longest ago; its count is not lost.
  throttle.note("c", "c1", kStart + 4s);
  EXPECT_EQ(log.take(), (Lines{"a2 (1 like this within 10 s)", "c1"}));
  // a was forgotten: it starts afresh, and pushes out b.
  throttle.note("a", "a3", kStart + 5s);
  EXPECT_EQ(log.take(), (Lines{"b2 (1 like this within 10 s)", "a3"}));
  throttle.note("c", "c2", kStart + 6s);
  throttle.note("a", "a4", kStart + 6s);
  EXPECT_EQ(log.take(), Lines{});
}

TEST(LogThrottle, WritesToTheRelayLogByDefault) {
  testing::StderrCapture captured;
  LogThrottle throttle;
  throttle.note("accept", "accept failed: Too many open files", kStart);
  throttle.note("accept", "accept failed: Too many open files", kStart + 1s);
  throttle.flush(kStart + 10s);
  const std::string text = captured.text();
  EXPECT_NE(text.find("corvane-relay: accept failed: Too many open files\n"), std::string::npos)
      << text;
  EXPECT_NE(
      text.find("corvane-relay: accept failed: Too many open files (1 like this within 10 s)"),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace corvane::relay
