#pragma once
// Log lines that can repeat many times a second (accept failures while file
// descriptors run out, refused connections from one flooding client) logged
// once per interval for each kind, with a count of the ones held back.
// Not thread-safe: the relay uses it from its event thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::relay {

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(std::string_view)>;

  explicit LogThrottle(Clock::duration interval = std::chrono::seconds(10),
                       std::size_t max_keys = 64);
  // Lines go to `sink` instead of log_line.
  LogThrottle(Clock::duration interval, std::size_t max_keys, Sink sink);

  // Logs `text` now if nothing of this `kind` was logged within the interval;
  // otherwise counts it. Once an interval with lines held back has passed, the
  // next note of the kind (or flush) first logs "<the last one's text> (N like
  // this within 10 s)".
  void note(std::string_view kind, std::string_view text, Clock::time_point now);
  // Logs the counts held back whose interval has passed, and forgets kinds
  // that have been quiet for an interval.
  void flush(Clock::time_point now);

 private:
  struct Kind {
    std::string name;
    Clock::time_point shown;  // when a line of this kind was last logged
    std::size_t held = 0;     // lines since then that were not
    std::string last_text;    // the last of those
  };
  void log_held(Kind& kind);

  Clock::duration interval_;
  std::size_t max_keys_;
  Sink sink_;
  std::vector<Kind> kinds_;  // few: searched in turn
};

}  // namespace corvane::relay
