#pragma once
// JSON string escaping as our writer does it (compact, UTF-8 kept as is):
// quotation mark, backslash and control characters only. For texts built by
// hand that must read exactly like the writer's output.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::json_text {

// Printable ASCII that stands in a JSON string as it is.
inline bool is_plain_ascii(unsigned char byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// Length of the escaped form of one ASCII byte (1 for every other byte).
std::size_t escaped_size(unsigned char byte);

// Length of the escaped form of a text, without the surrounding quotes.
std::size_t escaped_size(std::string_view text);

// Appends the escaped form of valid UTF-8 text, without the surrounding quotes.
void append_escaped(std::string& out, std::string_view text);

}  // namespace corvane::json_text
