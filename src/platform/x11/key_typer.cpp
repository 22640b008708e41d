#include "platform/x11/key_typer.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include "platform/x11/borrowed_keys.hpp"
#include "platform/x11/x_errors.hpp"

namespace corvane::platform::x11 {
namespace {

// Return, Tab, BackSpace and the like mean the same whatever modifiers are active.
bool is_function_key(KeySym keysym) {
  return keysym >= 0xFF00 && keysym <= 0xFFFF;
}

}  // namespace

KeyTyper::KeyTyper(Display* display, std::chrono::milliseconds binding_pause,
                   std::chrono::milliseconds settle, Pause pause)
    : display_(display),
      binding_pause_(binding_pause),
      settle_(settle),
      pause_(pause ? std::move(pause)
                   : [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }) {}

KeyTyper::~KeyTyper() {
  restore();
}

bool KeyTyper::load_keymap() {
  if (loaded_) return true;
  int max_code = 0;
  XDisplayKeycodes(display_, &min_code_, &max_code);
  const int count = max_code - min_code_ + 1;
  if (count <= 0) return false;

  KeySym* const map =
      XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code_), count, &syms_per_code_);
  if (map == nullptr || syms_per_code_ <= 0) return false;
  keymap_.assign(map,
                 map + static_cast<std::size_t>(count) * static_cast<std::size_t>(syms_per_code_));
  XFree(map);

  std::set<KeyCode> modifier_keys;
  const std::unique_ptr<XModifierKeymap, decltype(&XFreeModifiermap)> modifiers(
      XGetModifierMapping(display_), &XFreeModifiermap);
  if (modifiers) {
    const int per_modifier = modifiers->max_keypermod;
    for (int i = 0; i < 8 * per_modifier; ++i) {
      const KeyCode code = modifiers->modifiermap[i];
      if (code == 0) continue;
      modifier_keys.insert(code);
      if (i / per_modifier == ShiftMapIndex && shift_code_ == 0) shift_code_ = code;
    }
  }

  // Keycodes without any symbol and without a modifier role are free to borrow.
  for (int code = max_code; code >= min_code_; --code) {
    const auto row = keymap_.begin() + (code - min_code_) * syms_per_code_;
    const bool unused =
        std::all_of(row, row + syms_per_code_, [](KeySym s) { return s == NoSymbol; });
    if (unused && !modifier_keys.contains(static_cast<KeyCode>(code))) {
      spares_.push_back(
          SpareKey{static_cast<KeyCode>(code), std::vector<KeySym>(row, row + syms_per_code_)});
    }
  }
  loaded_ = true;
  return true;
}

// Keys on the map produce their first or second symbol only while no Shift,
// Lock or other group is in effect.
bool KeyTyper::state_is_plain() {
  XkbStateRec state{};
  if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return true;
  return state.group == 0 && (state.mods & (ShiftMask | LockMask)) == 0;
}

std::optional<KeyCode> KeyTyper::find_in_column(KeySym keysym, int column) const {
  if (column >= syms_per_code_) return std::nullopt;
  const std::size_t codes = keymap_.size() / static_cast<std::size_t>(syms_per_code_);
  for (std::size_t i = 0; i < codes; ++i) {
    if (keymap_[i * static_cast<std::size_t>(syms_per_code_) + static_cast<std::size_t>(column)] ==
        keysym) {
      return static_cast<KeyCode>(min_code_ + static_cast<int>(i));
    }
  }
  return std::nullopt;
}

std::optional<KeyTyper::Stroke> KeyTyper::mapped_stroke(KeySym keysym, bool plain_state) const {
  if (plain_state || is_function_key(keysym)) {
    if (const auto code = find_in_column(keysym, 0)) return Stroke{*code, false};
  }
  if (plain_state && shift_code_ != 0) {
    if (const auto code = find_in_column(keysym, 1)) return Stroke{*code, true};
  }
  return std::nullopt;
}

KeyTyper::SpareKey* KeyTyper::spare_bound_to(KeySym keysym) {
  for (SpareKey& spare : spares_) {
    if (spare.bound == keysym) return &spare;
  }
  return nullptr;
}

// A free spare, else the one used longest ago.
KeyTyper::SpareKey* KeyTyper::spare_to_rebind() {
  SpareKey* chosen = nullptr;
  for (SpareKey& spare : spares_) {
    if (spare.bound == NoSymbol) return &spare;
    if (chosen == nullptr || spare.last_use < chosen->last_use) chosen = &spare;
  }
  return chosen;
}

void KeyTyper::wait_for_clients() {
  XSync(display_, False);
  if (settle_ > std::chrono::milliseconds::zero()) pause_(settle_);
  for (SpareKey& spare : spares_) spare.pressed_since_settle = false;
}

void KeyTyper::bind(SpareKey& spare, KeySym keysym) {
  // Clients may still have to read earlier presses of its old binding.
  if (spare.pressed_since_settle) wait_for_clients();
  spare.bound = keysym;
  // Listed first: should this process end before restoring the map, the
  // next start finds the binding.
  note_borrowed_key(display_, spare.code, keysym);
  std::vector<KeySym> row(static_cast<std::size_t>(syms_per_code_), keysym);
  XChangeKeyboardMapping(display_, spare.code, syms_per_code_, row.data(), 1);
  // Xlib's XKB code misses some of several changes that arrive together, and
  // a key pressed right after its change may reach the client first.
  XSync(display_, False);
  if (binding_pause_ > std::chrono::milliseconds::zero()) pause_(binding_pause_);
}

void KeyTyper::tap(Stroke stroke) {
  if (stroke.shift) XTestFakeKeyEvent(display_, shift_code_, True, CurrentTime);
  XTestFakeKeyEvent(display_, stroke.code, True, CurrentTime);
  XTestFakeKeyEvent(display_, stroke.code, False, CurrentTime);
  if (stroke.shift) XTestFakeKeyEvent(display_, shift_code_, False, CurrentTime);
}

bool KeyTyper::type(std::span<const KeySym> keysyms) {
  if (!load_keymap()) return false;
  ErrorTrap trap(display_);
  const bool plain = state_is_plain();
  bool typed_all = true;
  for (const KeySym keysym : keysyms) {
    if (keysym == NoSymbol) continue;
    if (const auto stroke = mapped_stroke(keysym, plain)) {
      tap(*stroke);
      continue;
    }
    SpareKey* spare = spare_bound_to(keysym);
    if (spare == nullptr) {
      spare = spare_to_rebind();
      if (spare == nullptr) {
        typed_all = false;
        break;
      }
      bind(*spare, keysym);
    }
    spare->last_use = ++uses_;
    spare->pressed_since_settle = true;
    tap(Stroke{spare->code, false});
  }
  return trap.finish() == 0 && typed_all;
}

void KeyTyper::restore() {
  const bool any_bound = std::any_of(spares_.begin(), spares_.end(),
                                     [](const SpareKey& s) { return s.bound != NoSymbol; });
  if (!any_bound || connection_lost(display_)) return;
  const bool pressed = std::any_of(spares_.begin(), spares_.end(),
                                   [](const SpareKey& s) { return s.pressed_since_settle; });
  if (pressed) wait_for_clients();
  ErrorTrap trap(display_);
  std::vector<KeyCode> returned;
  for (SpareKey& spare : spares_) {
    if (spare.bound == NoSymbol) continue;
    XChangeKeyboardMapping(display_, spare.code, syms_per_code_, spare.original.data(), 1);
    spare.bound = NoSymbol;
    returned.push_back(spare.code);
  }
  forget_borrowed_keys(display_, returned);
  trap.finish();
}

}  // namespace corvane::platform::x11
