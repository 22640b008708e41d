#pragma once

#include <string>
#include <string_view>

namespace corvane::connection {

// Keeps ASCII letters, digits and "-._~"; every other byte becomes %XX with
// upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace corvane::connection
