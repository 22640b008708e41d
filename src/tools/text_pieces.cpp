#include "tools/text_pieces.hpp"

#include <algorithm>
#include <optional>

namespace corvane::tools {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

std::optional<platform::ControlKey> control_key_for(char32_t c) {
  switch (c) {
    case U'\n':
      return platform::ControlKey::line_feed;
    case U'\r':
      return platform::ControlKey::carriage_return;
    case U'\t':
      return platform::ControlKey::tab;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::u32string decode_code_points(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, which rules out
    // overlong forms, surrogates and values beyond U+10FFFF.
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
      if (lead == 0xE0) second_low = 0xA0;
      if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
      if (lead == 0xF0) second_low = 0x90;
      if (lead == 0xF4) second_high = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    while (taken < length && i + taken < utf8.size()) {
      const auto byte = static_cast<unsigned char>(utf8[i + taken]);
      const bool fits =
          taken == 1 ? (byte >= second_low && byte <= second_high) : is_continuation(byte);
      if (!fits) break;
      value = (value << 6) | (byte & 0x3F);
      ++taken;
    }
    out.push_back(taken == length ? value : kReplacement);
    i += taken;
  }
  return out;
}

std::vector<TextPiece> split_for_typing(std::u32string_view text, std::size_t piece_length) {
  std::vector<TextPiece> pieces;
  piece_length = std::max<std::size_t>(piece_length, 1);
  for (std::size_t start = 0; start < text.size(); start += piece_length) {
    std::u32string_view chunk = text.substr(start, piece_length);
    TextPiece piece;
    std::size_t keys = 0;
    while (keys < chunk.size()) {
      const auto key = control_key_for(chunk[keys]);
      if (!key) break;
      piece.leading_keys.push_back(*key);
      ++keys;
    }
    piece.text = chunk.substr(keys);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace corvane::tools
