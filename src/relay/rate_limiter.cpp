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
  forget_full_buckets(now);
  auto found = index_.find(key);
  Buckets::iterator bucket;
  if (found != index_.end()) {
    bucket = found->second;
  } else {
    if (index_.size() >= max_keys_) {
      // No room: the oldest bucket is the next one forgotten (any other may
      // fill sooner, but this one is the wait that is kept).
      const Bucket& oldest = buckets_.front();
      const double missing = burst_ - oldest.tokens;
      return whole_seconds_up(Fraction(interval_) * missing - Fraction(now - oldest.updated));
    }
    buckets_.push_back(Bucket{std::string(key), static_cast<double>(burst_), now});
    bucket = std::prev(buckets_.end());
    index_.emplace(bucket->key, bucket);
  }

  if (now > bucket->updated) {
    const double earned = Fraction(now - bucket->updated) / Fraction(interval_);
    bucket->tokens = std::min<double>(burst_, bucket->tokens + earned);
    bucket->updated = now;
    buckets_.splice(buckets_.end(), buckets_, bucket);
  }
  if (bucket->tokens + kSlack >= 1.0) {
    bucket->tokens = std::max(0.0, bucket->tokens - 1.0);
    return std::nullopt;
  }
  return whole_seconds_up(Fraction(interval_) * (1.0 - bucket->tokens));
}

bool RateLimiter::full(const Bucket& bucket, Clock::time_point now) const {
  const double earned = Fraction(now - bucket.updated) / Fraction(interval_);
  return bucket.tokens + earned + kSlack >= burst_;
}

// From the old end only, until a bucket that is not full: each bucket is
// forgotten once, so the cost spreads over the requests that made them.
void RateLimiter::forget_full_buckets(Clock::time_point now) {
  while (!buckets_.empty() && full(buckets_.front(), now)) {
    index_.erase(buckets_.front().key);
    buckets_.pop_front();
  }
}

}  // namespace corvane::relay
