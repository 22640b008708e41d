#pragma once
// Typing keysyms through XTest. Keysyms on the keyboard map are typed with
// their own key (and Shift where needed); any other keysym is bound to a
// spare keycode for as long as the typer lives and typed with it.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::platform::x11 {

class KeyTyper {
 public:
  // `settle` is how long clients get to translate a borrowed key before its
  // binding changes again: they look the keycode up in the keyboard map when
  // they read the event, which may be well after we sent it.
  KeyTyper(Display* display, std::chrono::milliseconds settle);
  ~KeyTyper();

  KeyTyper(const KeyTyper&) = delete;
  KeyTyper& operator=(const KeyTyper&) = delete;

  // Presses and releases a key for each keysym in order (NoSymbol is
  // skipped). False on an X error, or when a keysym has no key and no spare
  // keycode is left.
  bool type(std::span<const KeySym> keysyms);

  // Gives borrowed keycodes their original symbols back.
  void restore();

 private:
  struct Stroke {
    KeyCode code = 0;
    bool shift = false;
  };
  struct SpareKey {
    KeyCode code = 0;
    std::vector<KeySym> original;
    KeySym bound = NoSymbol;
    std::uint64_t last_use = 0;
  };

  bool load_keymap();
  bool state_is_plain();
  std::optional<Stroke> stroke_for(KeySym keysym, bool plain_state);
  std::optional<KeyCode> find_in_column(KeySym keysym, int column) const;
  std::optional<KeyCode> borrow(KeySym keysym);
  void let_clients_settle();
  void tap(Stroke stroke);

  Display* display_;
  std::chrono::milliseconds settle_;
  bool loaded_ = false;
  int min_code_ = 0;
  int syms_per_code_ = 0;
  std::vector<KeySym> keymap_;  // as it was when first needed
  KeyCode shift_code_ = 0;
  std::vector<SpareKey> spares_;
  std::uint64_t uses_ = 0;
  bool unsettled_ = false;  // a borrowed key was pressed since clients last had time
};

}  // namespace corvane::platform::x11
