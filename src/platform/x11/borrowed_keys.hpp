#pragma once
// A list on the root window of the spare keycodes that typing has bound, so
// that bindings left behind by a typing process that never restored them
// (killed, crashed) can be undone by the next one to start.
//
// Entries are (keycode, keysym) pairs, added before each binding and only
// ever appended until the typer gives its keycodes back: a keycode bound
// more than once has an entry for each keysym. A spare keycode had no
// symbols before it was borrowed, so none are kept for it.

#include <X11/Xlib.h>

#include <span>

namespace corvane::platform::x11 {

// Adds `code` bound to `keysym` to the list; returns once the server has it,
// so that the binding that follows is always listed.
void note_borrowed_key(Display* display, KeyCode code, KeySym keysym);

// Takes `codes` off the list once they have their empty mapping back.
void forget_borrowed_keys(Display* display, std::span<const KeyCode> codes);

// Empties each listed keycode that still carries a binding listed for it
// (one keysym in every column, as the typer binds it), leaves keycodes that
// something else has rebound since, and removes the list. For a start
// before this process types. The number of keycodes emptied.
int restore_borrowed_keys(Display* display);

}  // namespace corvane::platform::x11
