#include "platform/wlroots/text_keymap.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <map>

namespace corvane::platform::wlroots {
namespace {

constexpr std::uint32_t kFirstKeycode = 9;  // XKB keycode 8 + evdev 1

xkb_keysym_t keysym_for(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
      return XKB_KEY_Return;
    case U'\t':
      return XKB_KEY_Tab;
    default:
      // xkbcommon would give surrogates a keysym of their own.
      if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return XKB_KEY_NoSymbol;
      return xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
  }
}

std::string keymap_text(const std::vector<xkb_keysym_t>& keysyms) {
  std::string keycodes, symbols;
  for (std::size_t i = 0; i < keysyms.size(); ++i) {
    const std::string code = std::to_string(kFirstKeycode + i);
    char name[64];
    if (xkb_keysym_get_name(keysyms[i], name, sizeof name) < 0) name[0] = '\0';
    keycodes += "    <K" + code + "> = " + code + ";\n";
    symbols += "    key <K" + code + "> { [ " + name + " ] };\n";
  }
  return "xkb_keymap {\n"
         "  xkb_keycodes \"corvane\" {\n    minimum = 8;\n    maximum = 255;\n" +
         keycodes +
         "  };\n"
         "  xkb_types \"corvane\" { include \"complete\" };\n"
         "  xkb_compatibility \"corvane\" { include \"complete\" };\n"
         "  xkb_symbols \"corvane\" {\n" +
         symbols + "  };\n};\n";
}

}  // namespace

std::optional<std::vector<TextKeymap>> keymaps_for(std::u32string_view text) {
  std::vector<TextKeymap> maps;
  std::map<xkb_keysym_t, std::uint32_t> codes;
  std::vector<xkb_keysym_t> keysyms;
  const auto finish = [&] {
    maps.back().keymap = keymap_text(keysyms);
    codes.clear();
    keysyms.clear();
  };
  for (const char32_t c : text) {
    const xkb_keysym_t keysym = keysym_for(c);
    if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
    if (maps.empty()) maps.emplace_back();
    auto found = codes.find(keysym);
    if (found == codes.end()) {
      if (keysyms.size() == kKeysPerKeymap) {
        finish();
        maps.emplace_back();
      }
      found =
          codes.emplace(keysym, static_cast<std::uint32_t>(kFirstKeycode + keysyms.size())).first;
      keysyms.push_back(keysym);
    }
    maps.back().keys.push_back(found->second - 8);
  }
  if (!maps.empty()) finish();
  return maps;
}

}  // namespace corvane::platform::wlroots
