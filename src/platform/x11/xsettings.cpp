#include "platform/x11/xsettings.hpp"

#include <X11/Xatom.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/x11/x_errors.hpp"

namespace corvane::platform::x11 {
namespace {

enum SettingType : std::uint8_t { kInteger = 0, kString = 1, kColor = 2 };

// Reads the settings layout: numbers in the byte order its first byte names,
// strings padded to four bytes.
class SettingsReader {
 public:
  explicit SettingsReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool big_endian() const { return big_endian_; }
  void set_big_endian(bool big) { big_endian_ = big; }

  std::optional<std::uint8_t> byte() {
    if (!has(1)) return std::nullopt;
    return data_[offset_++];
  }
  std::optional<std::uint32_t> number(std::size_t bytes) {
    if (!has(bytes)) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      const std::size_t at = big_endian_ ? offset_ + i : offset_ + bytes - 1 - i;
      value = (value << 8) | data_[at];
    }
    offset_ += bytes;
    return value;
  }
  std::optional<std::string_view> padded_text(std::size_t length) {
    const std::size_t padded = (length + 3) / 4 * 4;
    if (padded < length || !has(padded)) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(data_.data() + offset_), length);
    offset_ += padded;
    return text;
  }
  bool skip(std::size_t bytes) {
    if (!has(bytes)) return false;
    offset_ += bytes;
    return true;
  }

 private:
  bool has(std::size_t bytes) const { return bytes <= data_.size() - offset_; }

  std::span<const std::uint8_t> data_;
  std::size_t offset_ = 0;
  bool big_endian_ = false;
};

}  // namespace

std::optional<std::int32_t> find_integer_setting(std::span<const std::uint8_t> data,
                                                 std::string_view name) {
  SettingsReader reader(data);
  const auto order = reader.byte();
  if (!order || *order > 1) return std::nullopt;
  reader.set_big_endian(*order == 1);
  if (!reader.skip(3) || !reader.number(4)) return std::nullopt;  // padding, serial
  const auto count = reader.number(4);
  if (!count) return std::nullopt;

  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto type = reader.byte();
    if (!type || !reader.skip(1)) return std::nullopt;
    const auto name_length = reader.number(2);
    if (!name_length) return std::nullopt;
    const auto setting_name = reader.padded_text(*name_length);
    if (!setting_name || !reader.number(4)) return std::nullopt;  // last-change serial
    switch (*type) {
      case kInteger: {
        const auto value = reader.number(4);
        if (!value) return std::nullopt;
        if (*setting_name == name) return static_cast<std::int32_t>(*value);
        break;
      }
      case kString: {
        const auto length = reader.number(4);
        if (!length || !reader.padded_text(*length)) return std::nullopt;
        break;
      }
      case kColor:
        if (!reader.skip(8)) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::int32_t> read_integer_setting(Display* display, int screen,
                                                 std::string_view name) {
  const std::string selection_name = "_XSETTINGS_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, selection_name.c_str(), False);
  const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);

  ErrorTrap trap(display);  // the manager's window may vanish at any time
  const Window manager = XGetSelectionOwner(display, selection);
  if (manager == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, manager, property, 0, LONG_MAX / 4, False,
                                        property, &type, &format, &items, &remaining, &raw);
  const std::unique_ptr<unsigned char, decltype(&XFree)> bytes(raw, &XFree);
  if (trap.finish() != 0 || status != Success || type != property || format != 8) {
    return std::nullopt;
  }
  return find_integer_setting(std::span<const std::uint8_t>(raw, items), name);
}

}  // namespace corvane::platform::x11
