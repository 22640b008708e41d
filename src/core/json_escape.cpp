#include "core/json_escape.hpp"

#include <algorithm>

namespace corvane::json_text {
namespace {

// The two-character escapes; zero for bytes without one.
char short_escape(unsigned char byte) {
  switch (byte) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    default:
      return 0;
  }
}

bool needs_escape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

}  // namespace

std::size_t escaped_size(unsigned char byte) {
  if (!needs_escape(byte)) return 1;
  return short_escape(byte) ? 2 : 6;  // \uXXXX
}

std::size_t escaped_size(std::string_view text) {
  std::size_t size = 0;
  for (const char c : text) size += escaped_size(static_cast<unsigned char>(c));
  return size;
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (!text.empty()) {
    // Copy the run that needs nothing in one piece.
    const auto plain = std::find_if(text.begin(), text.end(), [](char c) {
      return needs_escape(static_cast<unsigned char>(c));
    });
    out.append(text.begin(), plain);
    text.remove_prefix(static_cast<std::size_t>(plain - text.begin()));
    if (text.empty()) break;
    const auto byte = static_cast<unsigned char>(text.front());
    out += '\\';
    if (const char letter = short_escape(byte)) {
      out += letter;
    } else {
      out += "u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
    text.remove_prefix(1);
  }
}

}  // namespace corvane::json_text
