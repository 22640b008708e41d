#pragma once
// Typing keysyms through XTest. Keysyms on the keyboard map are typed with
// their own key (and Shift where needed); any other keysym is bound to a
// spare keycode, which keeps it until the typer restores the map. Bindings
// are listed on the server (borrowed_keys.hpp) until then.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace corvane::platform::x11 {

class KeyTyper {
 public:
  // Clients look a keycode up in their copy of the keyboard map when they
  // read its event, and learn of map changes some time after they are made.
  // `binding_pause` is the time they get after a binding changes before its
  // key is pressed; `settle` the time after a borrowed key was pressed before
  // its binding changes again; zero for none. `pause` waits them out
  // (empty: sleeps).
  using Pause = std::function<void(std::chrono::milliseconds)>;
  KeyTyper(Display* display, std::chrono::milliseconds binding_pause,
           std::chrono::milliseconds settle, Pause pause = {});
  ~KeyTyper();

  KeyTyper(const KeyTyper&) = delete;
  KeyTyper& operator=(const KeyTyper&) = delete;

  // Presses and releases a key for each keysym in order (NoSymbol is
  // skipped). False on an X error, or when a keysym has no key and there is
  // no spare keycode to bind it to.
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
    bool pressed_since_settle = false;
  };

  bool load_keymap();
  bool state_is_plain();
  std::optional<Stroke> mapped_stroke(KeySym keysym, bool plain_state) const;
  std::optional<KeyCode> find_in_column(KeySym keysym, int column) const;
  SpareKey* spare_bound_to(KeySym keysym);
  SpareKey* spare_to_rebind();
  void bind(SpareKey& spare, KeySym keysym);
  void wait_for_clients();
  void tap(Stroke stroke);

  Display* display_;
  std::chrono::milliseconds binding_pause_;
  std::chrono::milliseconds settle_;
  Pause pause_;
  bool loaded_ = false;
  int min_code_ = 0;
  int syms_per_code_ = 0;
  std::vector<KeySym> keymap_;  // as it was when first needed
  KeyCode shift_code_ = 0;
  std::vector<SpareKey> spares_;
  std::uint64_t uses_ = 0;
};

}  // namespace corvane::platform::x11
