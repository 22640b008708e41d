#include "platform/x11/x_errors.hpp"

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace corvane::platform::x11 {
namespace {

struct ConnectionState {
  bool trapping = false;
  int first_error = 0;
  bool lost = false;
};

std::mutex& state_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Our connections; everything else keeps the handlers it had.
std::unordered_map<Display*, ConnectionState>& states() {
  static std::unordered_map<Display*, ConnectionState> map;
  return map;
}

XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_handler = nullptr;

int on_error(Display* display, XErrorEvent* event) {
  {
    const std::lock_guard lock(state_mutex());
    const auto found = states().find(display);
    if (found != states().end()) {
      ConnectionState& state = found->second;
      if (state.trapping) {
        if (state.first_error == 0) state.first_error = event->error_code;
      } else {
        std::fprintf(stderr, "X error %d on request %d ignored\n", event->error_code,
                     event->request_code);
      }
      return 0;
    }
  }
  return previous_error_handler ? previous_error_handler(display, event) : 0;
}

int on_io_error(Display* display) {
  {
    const std::lock_guard lock(state_mutex());
    const auto found = states().find(display);
    if (found != states().end()) {
      found->second.lost = true;
      return 0;  // our exit handler then returns as well
    }
  }
  return previous_io_handler ? previous_io_handler(display) : 0;
}

// Returning marks the connection dead; Xlib calls on it then fail at once.
void keep_running(Display*, void*) {}

}  // namespace

void prepare_xlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    previous_error_handler = XSetErrorHandler(on_error);
    previous_io_handler = XSetIOErrorHandler(on_io_error);
  });
}

void adopt_connection(Display* display) {
  {
    const std::lock_guard lock(state_mutex());
    states()[display] = ConnectionState{};
  }
  XSetIOErrorExitHandler(display, keep_running, nullptr);
}

void forget_connection(Display* display) {
  const std::lock_guard lock(state_mutex());
  states().erase(display);
}

bool connection_lost(Display* display) {
  const std::lock_guard lock(state_mutex());
  const auto found = states().find(display);
  return found != states().end() && found->second.lost;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  XSync(display_, False);  // earlier errors belong to earlier requests
  const std::lock_guard lock(state_mutex());
  ConnectionState& state = states()[display_];
  state.trapping = true;
  state.first_error = 0;
}

ErrorTrap::~ErrorTrap() {
  const std::lock_guard lock(state_mutex());
  const auto found = states().find(display_);
  if (found != states().end()) found->second.trapping = false;
}

int ErrorTrap::finish() {
  XSync(display_, False);
  const std::lock_guard lock(state_mutex());
  const ConnectionState& state = states()[display_];
  if (state.lost) return -1;
  return state.first_error;
}

}  // namespace corvane::platform::x11
