#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "relay/rate_limiter.hpp"

namespace corvane::relay {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

struct Step {
  milliseconds at;  // since the start
  std::string key;
  int retry_after;  // 0: admitted; otherwise the seconds the limiter asks to wait
};

struct Case {
  const char* name;
  unsigned burst;
  RateLimiter::Clock::duration interval;
  std::size_t max_keys;
  std::vector<Step> steps;
};

TEST(RateLimiter, AdmitsBurstsAndRefillsAtItsPace) {
  const Case cases[] = {
      {"a burst, then the wait for one token; keys are apart",
       3,
       10s,
       100,
       {{0ms, "a", 0},
        {0ms, "a", 0},
        {0ms, "a", 0},
        {0ms, "a", 10},
        {0ms, "b", 0},
        {0ms, "a", 10}}},
      {"refill one token per interval, never above the burst",
       2,
       10s,
       100,
       {{0ms, "a", 0},
        {0ms, "a", 0},
        {0ms, "a", 10},
        {4s, "a", 6},
        {10s, "a", 0},
        {10s, "a", 10},
        {35s, "a", 0},
        {35s, "a", 0},
        {35s, "a", 10}}},
      {"Retry-After rounds up to whole seconds, at least one",
       1,
       1500ms,
       100,
       {{0ms, "a", 0},
        {0ms, "a", 2},
        {1000ms, "a", 1},
        {1400ms, "a", 1},
        {1500ms, "a", 0},
        {1500ms, "a", 2}}},
      {"fractions of an interval add up to a token; whole seconds are not rounded further",
       1,
       3s,
       100,
       {{0ms, "a", 0},
        {1s, "a", 2},
        {2s, "a", 1},
        {3s, "a", 0},
        {4s, "a", 2},
        {5s, "a", 1},
        {6s, "a", 0}}},
      {"an interval below a second still asks for one",
       1,
       200ms,
       100,
       {{0ms, "a", 0}, {0ms, "a", 1}, {200ms, "a", 0}}},
      {"registrations: 20 an hour",
       20,
       180s,
       100,
       {{0ms, "x", 0}, {0ms, "x", 0}, {0ms, "x", 0},   {0ms, "x", 0},  {0ms, "x", 0}, {0ms, "x", 0},
        {0ms, "x", 0}, {0ms, "x", 0}, {0ms, "x", 0},   {0ms, "x", 0},  {0ms, "x", 0}, {0ms, "x", 0},
        {0ms, "x", 0}, {0ms, "x", 0}, {0ms, "x", 0},   {0ms, "x", 0},  {0ms, "x", 0}, {0ms, "x", 0},
        {0ms, "x", 0}, {0ms, "x", 0}, {0ms, "x", 180}, {179s, "x", 1}, {180s, "x", 0}}},
      {"a full table refuses new keys until a bucket is full again",
       1,
       10s,
       2,
       {{0ms, "a", 0},
        {0ms, "b", 0},
        {0ms, "c", 10},
        {5s, "c", 5},
        // a and b are full again: forgotten, and c takes a place.
        {10s, "c", 0},
        {10s, "a", 0},
        {10s, "b", 10},
        {10s, "a", 10},
        {10s, "c", 10}}},
      {"a new key in a full table waits for the oldest bucket, then takes its place",
       2,
       10s,
       2,
       {{0ms, "a", 0},
        {0ms, "a", 0},
        {5s, "b", 0},
        // b fills up first, but a is the one the table forgets first.
        {5s, "c", 15},
        {19s, "c", 1},
        // a and b are full again: both forgotten, c gets in.
        {20s, "c", 0},
        {20s, "a", 0},
        {20s, "a", 0},
        {20s, "a", 10},
        {20s, "d", 10}}},
      {"a key used again is the youngest: the next to be forgotten is the other",
       2,
       10s,
       2,
       {{0ms, "a", 0},
        {0ms, "a", 0},
        {5s, "b", 0},
        {10s, "a", 0},
        {12s, "c", 3},
        {15s, "c", 0},
        {15s, "a", 5}}},
      {"known keys go on while the table is full",
       2,
       10s,
       1,
       {{0ms, "a", 0}, {0ms, "b", 10}, {0ms, "a", 0}, {0ms, "a", 10}, {20s, "a", 0}}},
      {"a burst of nothing still lets one through", 0, 10s, 100, {{0ms, "a", 0}, {0ms, "a", 10}}},
  };
  const auto start = RateLimiter::Clock::time_point() + 1000h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateLimiter limiter(c.burst, c.interval, c.max_keys);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const auto answer = limiter.admit(step.key, start + step.at);
      const int got = answer ? static_cast<int>(answer->count()) : 0;
      EXPECT_EQ(got, step.retry_after)
          << "step " << i << ": " << step.key << " at " << step.at.count() << " ms";
    }
  }
}

TEST(RateLimiter, ManyKeysStayWithinTheBound) {
  // One request per key from far more addresses than the table holds: the
  // table never grows past its bound, and keys come back once buckets refill.
  RateLimiter limiter(1, 1s, 1000);
  const auto start = RateLimiter::Clock::time_point() + 1000h;
  int admitted = 0;
  for (int i = 0; i < 5000; ++i) {
    if (!limiter.admit("10.0." + std::to_string(i), start)) ++admitted;
  }
  EXPECT_EQ(admitted, 1000);
  EXPECT_EQ(limiter.size(), 1000u);
  // All of them are full again a second later: forgotten, and a new key gets in.
  EXPECT_FALSE(limiter.admit("10.0.4999", start + 1s));
  EXPECT_EQ(limiter.size(), 1u);
}

}  // namespace
}  // namespace corvane::relay
