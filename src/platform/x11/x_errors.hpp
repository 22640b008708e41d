#pragma once
// X errors as values: Xlib's default handlers end the process, which an agent
// that merely lost its X server must not do.

#include <X11/Xlib.h>

namespace corvane::platform::x11 {

// Once per process, before other Xlib use: thread support, and error handlers
// that record errors of trapped connections and keep the process alive when
// one of our connections breaks.
void prepare_xlib();

// Marks a connection as ours: a broken connection then makes later calls on it
// fail quietly instead of ending the process. Paired with forget_connection.
void adopt_connection(Display* display);
void forget_connection(Display* display);

// True once the connection to the server is broken.
bool connection_lost(Display* display);

// Collects the protocol errors of the requests made on one connection while
// it is alive. Traps on one connection do not nest.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();

  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to process everything sent so far; the code of the
  // first error seen (0 when none, -1 when the connection broke).
  int finish();

 private:
  Display* display_;
};

}  // namespace corvane::platform::x11
