#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::utf8 {

// The longest beginning of s of at most max_bytes that ends between two characters.
std::string_view prefix_within(std::string_view s, std::size_t max_bytes);

// Number of code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view s);

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string sanitize(std::string_view bytes);

bool is_valid(std::string_view bytes);

}  // namespace corvane::utf8
