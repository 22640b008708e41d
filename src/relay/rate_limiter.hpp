#pragma once
// A token bucket per key (client address): `burst` requests at once, then one
// more every `interval`. Keys whose bucket is full again are forgotten, and
// the number of keys is bounded.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::relay {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(unsigned burst, Clock::duration interval, std::size_t max_keys = 100000);

  // Nothing when the request may go ahead (and it is counted); otherwise how
  // long until it would be admitted, rounded up to whole seconds (at least 1).
  std::optional<std::chrono::seconds> admit(std::string_view key, Clock::time_point now);

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point updated;
  };
  void forget_full_buckets(Clock::time_point now);

  unsigned burst_;
  Clock::duration interval_;
  std::size_t max_keys_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace corvane::relay
