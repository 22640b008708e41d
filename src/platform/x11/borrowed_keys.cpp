#include "platform/x11/borrowed_keys.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/x11/x_errors.hpp"

namespace corvane::platform::x11 {
namespace {

struct Entry {
  long code = 0;
  long keysym = 0;
};

// Typers of this process edit the list on connections of their own: one edit
// at a time, each done at the server before the next begins, so that none
// overwrites another's entries.
std::mutex& list_mutex() {
  static std::mutex mutex;
  return mutex;
}

Atom list_atom(Display* display) {
  return XInternAtom(display, "_CORVANE_BORROWED_KEYS", False);
}

// The list as (keycode, keysym) pairs; `remove` deletes it from the server as it is read.
std::vector<Entry> read_list(Display* display, bool remove) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), list_atom(display), 0,
                                        LONG_MAX / 4, remove ? True : False, XA_INTEGER, &type,
                                        &format, &items, &remaining, &raw);
  const std::unique_ptr<unsigned char, decltype(&XFree)> owned(raw, &XFree);
  std::vector<Entry> entries;
  if (status != Success || raw == nullptr || type != XA_INTEGER || format != 32) return entries;
  std::vector<long> values(items);  // Xlib hands 32-bit items over as longs
  std::memcpy(values.data(), raw, items * sizeof(long));
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
    entries.push_back(Entry{values[i], values[i + 1]});
  }
  return entries;
}

void write_list(Display* display, const std::vector<Entry>& entries) {
  const Window root = DefaultRootWindow(display);
  if (entries.empty()) {
    XDeleteProperty(display, root, list_atom(display));
    return;
  }
  std::vector<long> values;
  for (const Entry& entry : entries) {
    values.push_back(entry.code);
    values.push_back(entry.keysym);
  }
  XChangeProperty(display, root, list_atom(display), XA_INTEGER, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()),
                  static_cast<int>(values.size()));
}

// Whether every column of the row is `keysym` or empty: the typer fills
// every column, and the server may empty some of a one-level key.
bool holds_only(const KeySym* row, int columns, KeySym keysym) {
  return std::all_of(row, row + columns, [&](KeySym s) { return s == keysym || s == NoSymbol; });
}

}  // namespace

void note_borrowed_key(Display* display, KeyCode code, KeySym keysym) {
  const std::lock_guard lock(list_mutex());
  const long entry[] = {static_cast<long>(code), static_cast<long>(keysym)};
  XChangeProperty(display, DefaultRootWindow(display), list_atom(display), XA_INTEGER, 32,
                  PropModeAppend, reinterpret_cast<const unsigned char*>(entry), 2);
  XSync(display, False);
}

void forget_borrowed_keys(Display* display, std::span<const KeyCode> codes) {
  if (codes.empty()) return;
  const std::lock_guard lock(list_mutex());
  std::vector<Entry> entries = read_list(display, false);
  std::erase_if(entries, [&](const Entry& entry) {
    return std::find(codes.begin(), codes.end(), entry.code) != codes.end();
  });
  write_list(display, entries);
  XSync(display, False);
}

int restore_borrowed_keys(Display* display) {
  const std::lock_guard lock(list_mutex());
  ErrorTrap trap(display);
  const std::vector<Entry> entries = read_list(display, true);
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  std::set<long> codes;
  for (const Entry& entry : entries) {
    if (entry.code >= min_code && entry.code <= max_code) codes.insert(entry.code);
  }
  int restored = 0;
  for (const long code : codes) {
    int columns = 0;
    const std::unique_ptr<KeySym, decltype(&XFree)> row(
        XGetKeyboardMapping(display, static_cast<KeyCode>(code), 1, &columns), &XFree);
    if (!row || columns <= 0) continue;
    const KeySym* const begin = row.get();
    const KeySym* const end = begin + columns;
    const KeySym* const bound = std::find_if(begin, end, [](KeySym s) { return s != NoSymbol; });
    if (bound == end) continue;  // empty already
    const bool ours = std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
      return entry.code == code && static_cast<KeySym>(entry.keysym) == *bound;
    });
    // Otherwise something else has bound the keycode since: it is theirs now.
    if (!ours || !holds_only(begin, columns, *bound)) continue;
    std::vector<KeySym> empty(static_cast<std::size_t>(columns), NoSymbol);
    XChangeKeyboardMapping(display, static_cast<int>(code), columns, empty.data(), 1);
    ++restored;
  }
  return trap.finish() == 0 ? restored : 0;
}

}  // namespace corvane::platform::x11
