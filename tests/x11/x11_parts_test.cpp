// gtest first: Xlib defines macros (None, Bool) that gtest uses as names.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>
#include <vector>

#include "platform/x11/keysyms.hpp"
#include "platform/x11/xsettings.hpp"

namespace corvane::platform::x11 {
namespace {

// Builds a settings property the way a settings manager lays it out.
class SettingsBytes {
 public:
  explicit SettingsBytes(bool big_endian) : big_(big_endian) {
    bytes_ = {static_cast<std::uint8_t>(big_ ? 1 : 0), 0, 0, 0};
    number(7, 4);  // serial
    number(0, 4);  // count, filled in by done()
  }
  SettingsBytes& integer(const std::string& name, std::uint32_t value) {
    header(0, name);
    number(value, 4);
    return *this;
  }
  SettingsBytes& text(const std::string& name, const std::string& value) {
    header(1, name);
    number(static_cast<std::uint32_t>(value.size()), 4);
    padded(value);
    return *this;
  }
  SettingsBytes& color(const std::string& name) {
    header(2, name);
    for (int i = 0; i < 4; ++i) number(0xFFFF, 2);
    return *this;
  }
  std::vector<std::uint8_t> done() const {
    std::vector<std::uint8_t> out = bytes_;
    for (int i = 0; i < 4; ++i) {
      const int shift = big_ ? 24 - 8 * i : 8 * i;
      out[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count_ >> shift);
    }
    return out;
  }

 private:
  void header(std::uint8_t type, const std::string& name) {
    ++count_;
    bytes_.push_back(type);
    bytes_.push_back(0);
    number(static_cast<std::uint32_t>(name.size()), 2);
    padded(name);
    number(3, 4);  // last-change serial
  }
  void number(std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = big_ ? 8 * (size - 1 - i) : 8 * i;
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  void padded(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }

  bool big_;
  std::uint32_t count_ = 0;
  std::vector<std::uint8_t> bytes_;
};

TEST(XSettings, FindsTheIntegerAmongOtherSettingsInEitherByteOrder) {
  for (const bool big_endian : {false, true}) {
    const auto data = SettingsBytes(big_endian)
                          .text("Net/ThemeName", "Adwaita")
                          .color("Gtk/Color")
                          .integer("Net/DoubleClick", 1)
                          .integer("Net/DoubleClickTime", 320)
                          .done();
    EXPECT_EQ(find_integer_setting(data, "Net/DoubleClickTime"), 320) << big_endian;
    EXPECT_EQ(find_integer_setting(data, "Net/DoubleClick"), 1) << big_endian;
    EXPECT_EQ(find_integer_setting(data, "Net/ThemeName"), std::nullopt) << big_endian;
    EXPECT_EQ(find_integer_setting(data, "Xft/DPI"), std::nullopt) << big_endian;
  }
}

TEST(XSettings, MalformedDataFindsNothing) {
  const auto whole =
      SettingsBytes(false).text("A", "xyz").integer("Net/DoubleClickTime", 320).done();
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    EXPECT_EQ(find_integer_setting(part, "Net/DoubleClickTime"), std::nullopt) << cut;
  }
  auto bad_order = whole;
  bad_order[0] = 2;
  EXPECT_EQ(find_integer_setting(bad_order, "Net/DoubleClickTime"), std::nullopt);
  auto many = whole;
  many[8] = 0xFF;  // claims more settings than there are
  EXPECT_EQ(find_integer_setting(many, "Net/DoubleClickTime"), 320);
}

TEST(Keysyms, MapCharactersToTheKeysymsThatTypeThem) {
  const std::pair<char32_t, KeySym> cases[] = {
      {U'a', XK_a},
      {U'~', XK_asciitilde},
      {U' ', XK_space},
      {U'\u00E9', XK_eacute},
      {U'\u00DF', XK_ssharp},
      {U'\u00A0', XK_nobreakspace},
      {U'\n', XK_Return},
      {U'\r', XK_Return},
      {U'\t', XK_Tab},
      {U'\b', XK_BackSpace},
      {U'\x1B', XK_Escape},
      {U'\x7F', XK_Delete},
      {U'\x01', NoSymbol},
      {U'\x85', NoSymbol},
      {U'\u0100', 0x1000100},
      {U'\u65E5', 0x10065E5},
      {U'\U0001F600', 0x101F600},
      {char32_t{0xD800}, NoSymbol},
      {char32_t{0x110000}, NoSymbol},
  };
  for (const auto& [c, keysym] : cases) {
    EXPECT_EQ(keysym_for(c), keysym) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace corvane::platform::x11
