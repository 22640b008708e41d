#include "tools/click_counter.hpp"

namespace corvane::tools {

std::int64_t ClickCounter::press(platform::MouseButton button, TimePoint when) {
  LastPress& last = last_.at(static_cast<std::size_t>(button));
  const bool continues = last.at && when - *last.at <= interval_;
  last.count = continues ? last.count + 1 : 1;
  last.at = when;
  return last.count;
}

}  // namespace corvane::tools
