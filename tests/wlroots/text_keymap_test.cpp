#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <set>

#include "platform/wlroots/text_keymap.hpp"

namespace corvane::platform::wlroots {
namespace {

struct KeymapDeleter {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

// What a client makes of each key: the keymap compiled as it would be.
std::u32string typed_with(const std::vector<TextKeymap>& maps) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
  std::u32string text;
  for (const TextKeymap& map : maps) {
    const std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(xkb_keymap_new_from_string(
        context.get(), map.keymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
      ADD_FAILURE() << "the keymap does not compile:\n" << map.keymap;
      return text;
    }
    xkb_state* state = xkb_state_new(keymap.get());
    for (const std::uint32_t key : map.keys) {
      const std::uint32_t c = xkb_state_key_get_utf32(state, key + 8);
      text.push_back(c == U'\r' ? U'\n' : static_cast<char32_t>(c));
    }
    xkb_state_unref(state);
  }
  return text;
}

TEST(TextKeymap, EachPieceTypesItsCharactersWithinTheKeycodesXClientsKnow) {
  std::u32string many;
  for (char32_t c = 0x4E00; c < 0x4E00 + 500; ++c) many.push_back(c);
  const struct {
    std::u32string text;
    std::size_t pieces;
  } cases[] = {
      {U"Hello, \u00E9 \u00DF \u65E5\u672C \U0001F600", 1},
      {U"a\nb\tc\r", 1},
      {many, 3},  // 240 + 240 + 20 distinct characters
      // Characters of an earlier piece come again in the last one.
      {many + U"\u4E00a\u4E01", 3},
      {U"", 0},
  };
  for (const auto& c : cases) {
    const auto maps = keymaps_for(c.text);
    ASSERT_TRUE(maps);
    EXPECT_EQ(maps->size(), c.pieces);
    for (const TextKeymap& map : *maps) {
      const std::set<std::uint32_t> distinct(map.keys.begin(), map.keys.end());
      EXPECT_LE(distinct.size(), kKeysPerKeymap);
      EXPECT_LE(*distinct.rbegin() + 8, 255U);
    }
    const std::u32string line_feeds = [&] {
      std::u32string text = c.text;
      for (char32_t& ch : text) ch = ch == U'\r' ? U'\n' : ch;
      return text;
    }();
    EXPECT_EQ(typed_with(*maps), line_feeds);
  }
}

TEST(TextKeymap, CharactersWithoutAKeysymGiveNoKeymap) {
  EXPECT_FALSE(keymaps_for(U"ok\xD800"));
  EXPECT_FALSE(keymaps_for(std::u32string(1, char32_t{0x110000})));
}

}  // namespace
}  // namespace corvane::platform::wlroots
