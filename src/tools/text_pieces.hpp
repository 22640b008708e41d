#pragma once
// Splitting a text into the pieces that keyboard_type posts one at a time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_source.hpp"

namespace corvane::tools {

// Code points of a UTF-8 text. Texts come from parsed JSON and are valid, but
// a malformed sequence still decodes: each maximal invalid part becomes U+FFFD.
std::u32string decode_code_points(std::string_view utf8);

struct TextPiece {
  // Line feeds, carriage returns and tabs at the very start of the piece,
  // pressed as keys before the rest is typed.
  std::vector<platform::ControlKey> leading_keys;
  std::u32string text;
};

inline constexpr std::size_t kTypingPieceLength = 20;

// Consecutive pieces of at most `piece_length` code points.
std::vector<TextPiece> split_for_typing(std::u32string_view text,
                                        std::size_t piece_length = kTypingPieceLength);

}  // namespace corvane::tools
