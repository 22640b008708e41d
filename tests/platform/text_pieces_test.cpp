#include <gtest/gtest.h>

#include "tools/text_pieces.hpp"

namespace corvane::tools {
namespace {

TEST(DecodeCodePoints, DecodesValidTextAndReplacesEachMalformedPart) {
  struct Case {
    std::string utf8;
    std::u32string expected;
  };
  const Case cases[] = {
      {"", U""},
      {"a\xC3\x9F\xE6\x97\xA5\xF0\x9F\x98\x80", U"a\u00DF\u65E5\U0001F600"},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong '/'
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong, three bytes
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xE6\x97"
       "x",
       U"\uFFFDx"},                   // cut short
      {"x\xF0\x9F\x98", U"x\uFFFD"},  // cut short at the end
      {"\x80\xBF", U"\uFFFD\uFFFD"},  // stray continuation bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_code_points(c.utf8), c.expected) << ::testing::PrintToString(c.utf8);
  }
}

TEST(SplitForTyping, SeparatesLeadingControlKeysPerPiece) {
  using platform::ControlKey;
  const auto pieces = split_for_typing(U"\t\nab\ncd\r", 4);
  ASSERT_EQ(pieces.size(), 2U);
  EXPECT_EQ(pieces[0].leading_keys,
            (std::vector<ControlKey>{ControlKey::tab, ControlKey::line_feed}));
  EXPECT_EQ(pieces[0].text, U"ab");
  EXPECT_EQ(pieces[1].leading_keys, (std::vector<ControlKey>{ControlKey::line_feed}));
  EXPECT_EQ(pieces[1].text, U"cd\r");
}

}  // namespace
}  // namespace corvane::tools
