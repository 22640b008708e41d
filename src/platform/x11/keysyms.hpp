#pragma once
// Which X keysym types a character.

#include <X11/X.h>

namespace corvane::platform::x11 {

// The keysym that produces `c`: Latin-1 keysyms for Latin-1, Return for line
// feed and carriage return, Tab, BackSpace, Escape and Delete for their
// control characters, the Unicode keysym for everything else; NoSymbol for
// control characters that no key types and for values that are not characters.
KeySym keysym_for(char32_t c);

}  // namespace corvane::platform::x11
