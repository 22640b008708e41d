#pragma once
// One line per event on standard error: time, then the event. Never a token.

#include <string_view>

namespace corvane::relay {

void log_line(std::string_view text);

}  // namespace corvane::relay
