#include "relay/rate_limiter.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::relay {
namespace {

using Fraction = std::chrono::duration<double, RateLimiter::Clock::period>;

// Sums of fractional refills land a hair below a whole token.
constexpr double kSlack = 1e-9;

std::chrono::seconds whole_seconds_up(Fraction wait) {
  const double seconds = std::ceil(std::chrono::duration<double>(wait).count() - kSlack);
  return std::chrono::seconds(std::max<long long>(1, static_cast<long long>(seconds)));
}

}  // namespace

RateLimiter::RateLimiter(unsigned burst, Clock::duration interval, std::size_t max_keys)
    // A bucket of nothing or a zero interval would refuse everyone forever or divide by zero.
    : burst_(std::max(1u, burst)),
      interval_(std::max(interval, Clock::duration(1))),
      max_keys_(std::max<std::size_t>(1, max_keys)) {}

std::optional<std::chrono::seconds> RateLimiter::admit(std::string_view key,
                                                       Clock::time_point now) {
  auto found = buckets_.find(std::string(key));
  if (found == buckets_.end()) {
    if (buckets_.size() >= max_keys_) forget_full_buckets(now);
    if (buckets_.size() >= max_keys_) {
      // No room: a new key waits for the first bucket to fill up and be forgotten.
      Fraction soonest = Fraction::max();
      for (const auto& [name, bucket] : buckets_) {
        const double missing = burst_ - bucket.tokens;
        const Fraction refill = Fraction(interval_) * missing - Fraction(now - bucket.updated);
        soonest = std::min(soonest, refill);
      }
      return whole_seconds_up(soonest);
    }
    found = buckets_.emplace(std::string(key), Bucket{static_cast<double>(burst_), now}).first;
  }

  Bucket& bucket = found->second;
  if (now > bucket.updated) {
    const double earned = Fraction(now - bucket.updated) / Fraction(interval_);
    bucket.tokens = std::min<double>(burst_, bucket.tokens + earned);
    bucket.updated = now;
  }
  if (bucket.tokens + kSlack >= 1.0) {
    bucket.tokens = std::max(0.0, bucket.tokens - 1.0);
    return std::nullopt;
  }
  return whole_seconds_up(Fraction(interval_) * (1.0 - bucket.tokens));
}

void RateLimiter::forget_full_buckets(Clock::time_point now) {
  std::erase_if(buckets_, [&](const auto& entry) {
    const Bucket& bucket = entry.second;
    const double earned = Fraction(now - bucket.updated) / Fraction(interval_);
    return bucket.tokens + earned + kSlack >= burst_;
  });
}

}  // namespace corvane::relay
