#include "platform/x11/keysyms.hpp"

#include <X11/keysym.h>

namespace corvane::platform::x11 {

KeySym keysym_for(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
      return XK_Return;
    case U'\t':
      return XK_Tab;
    case U'\b':
      return XK_BackSpace;
    case U'\x1B':
      return XK_Escape;
    case U'\x7F':
      return XK_Delete;
    default:
      break;
  }
  if (c < 0x20 || (c >= 0x80 && c < 0xA0)) return NoSymbol;
  if (c < 0x100) return c;
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return NoSymbol;
  return 0x01000000 | c;
}

}  // namespace corvane::platform::x11
