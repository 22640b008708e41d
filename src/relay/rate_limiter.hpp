#pragma once
// A token bucket per key (client address): `burst` requests at once, then one
// more every `interval`. Keys whose bucket is full again are forgotten, and
// the number of keys is bounded. Buckets are kept in the order they were last
// updated, so that each request costs the same however full the table is.

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::relay {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(unsigned burst, Clock::duration interval, std::size_t max_keys = 100000);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;
  RateLimiter(RateLimiter&&) = default;
  RateLimiter& operator=(RateLimiter&&) = default;

  // Nothing when the request may go ahead (and it is counted); otherwise how
  // long until it would be admitted, rounded up to whole seconds (at least 1).
  // A new key that finds the table full waits for the bucket updated longest
  // ago to fill up and be forgotten.
  std::optional<std::chrono::seconds> admit(std::string_view key, Clock::time_point now);

  std::size_t size() const { return index_.size(); }

 private:
  struct Bucket {
    std::string key;
    double tokens = 0;
    Clock::time_point updated;
  };
  using Buckets = std::list<Bucket>;  // least recently updated first

  bool full(const Bucket& bucket, Clock::time_point now) const;
  void forget_full_buckets(Clock::time_point now);

  unsigned burst_;
  Clock::duration interval_;
  std::size_t max_keys_;
  Buckets buckets_;
  // Keys view the strings held by the list's nodes, which never move.
  std::unordered_map<std::string_view, Buckets::iterator> index_;
};

}  // namespace corvane::relay
