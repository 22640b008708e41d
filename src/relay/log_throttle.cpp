#include "relay/log_throttle.hpp"

#include <algorithm>

#include "relay/relay_log.hpp"

namespace corvane::relay {
namespace {

std::string duration_text(LogThrottle::Clock::duration interval) {
  using namespace std::chrono;
  if (interval % seconds(1) == LogThrottle::Clock::duration::zero()) {
    return std::to_string(duration_cast<seconds>(interval).count()) + " s";
  }
  return std::to_string(duration_cast<milliseconds>(interval).count()) + " ms";
}

}  // namespace

LogThrottle::LogThrottle(Clock::duration interval, std::size_t max_keys)
    : LogThrottle(interval, max_keys, [](std::string_view text) { log_line(text); }) {}

LogThrottle::LogThrottle(Clock::duration interval, std::size_t max_keys, Sink sink)
    : interval_(interval), max_keys_(std::max<std::size_t>(1, max_keys)), sink_(std::move(sink)) {
  kinds_.reserve(max_keys_);
}

void LogThrottle::note(std::string_view kind, std::string_view text, Clock::time_point now) {
  auto found = std::find_if(kinds_.begin(), kinds_.end(),
                            [&](const Kind& known) { return known.name == kind; });
  if (found != kinds_.end() && now - found->shown < interval_) {
    found->held += 1;
    found->last_text.assign(text);
    return;
  }
  if (found != kinds_.end()) {
    log_held(*found);
  } else {
    if (kinds_.size() >= max_keys_) {
      // Room for a new kind: the one logged longest ago goes, its count logged first.
      auto oldest =
          std::min_element(kinds_.begin(), kinds_.end(),
                           [](const Kind& a, const Kind& b) { return a.shown < b.shown; });
      log_held(*oldest);
      kinds_.erase(oldest);
    }
    kinds_.push_back(Kind{std::string(kind), now, 0, {}});
    found = std::prev(kinds_.end());
  }
  sink_(text);
  found->shown = now;
}

void LogThrottle::flush(Clock::time_point now) {
  std::erase_if(kinds_, [&](Kind& kind) {
    if (now - kind.shown < interval_) return false;
    log_held(kind);
    return true;
  });
}

void LogThrottle::log_held(Kind& kind) {
  if (kind.held == 0) return;
  sink_(kind.last_text + " (" + std::to_string(kind.held) + " like this within " +
        duration_text(interval_) + ")");
  kind.held = 0;
  kind.last_text.clear();
}

}  // namespace corvane::relay
