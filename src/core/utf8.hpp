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

// One character of a byte stream as sanitize sees it: a well-formed sequence,
// or the ill-formed bytes that sanitize replaces by one U+FFFD.
struct Step {
  std::size_t length = 0;
  bool valid = false;
};
Step next_character(std::string_view bytes, std::size_t at);

// How many bytes at the end of `bytes` begin a well-formed sequence that is
// cut short (0 to 3): a stream read in chunks keeps them for the next chunk.
std::size_t incomplete_tail(std::string_view bytes);

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace corvane::utf8
