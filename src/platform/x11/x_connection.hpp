#pragma once
// One connection to the X server, owned by one thread at a time.

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace corvane::platform::x11 {

class XConnection {
 public:
  // The server named by `display_name`, or by DISPLAY when it is empty;
  // nullptr when it cannot be reached.
  static std::unique_ptr<XConnection> open(const std::string& display_name);
  ~XConnection();

  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const { return display_; }
  int screen() const { return DefaultScreen(display_); }
  Window root() const { return RootWindow(display_, screen()); }
  bool lost() const;

 private:
  explicit XConnection(Display* display) : display_(display) {}
  Display* display_;
};

}  // namespace corvane::platform::x11
