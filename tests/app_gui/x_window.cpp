#include "x_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace corvane::testing {
namespace {

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

DisplayPtr open(const std::string& name) {
  return DisplayPtr(XOpenDisplay(name.c_str()));
}

// A window that went away while asked about is an answer, not a fatal error.
int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

std::optional<bool> window_viewable(const std::string& display, unsigned long window) {
  auto x = open(display);
  if (!x) return std::nullopt;
  XSetErrorHandler(ignore_errors);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x.get(), window, &attributes)) return std::nullopt;
  return attributes.map_state == IsViewable;
}

std::optional<WindowBox> window_box(const std::string& display, unsigned long window) {
  auto x = open(display);
  if (!x) return std::nullopt;
  XSetErrorHandler(ignore_errors);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x.get(), window, &attributes)) return std::nullopt;
  int root_x = 0;
  int root_y = 0;
  Window child = 0;
  XTranslateCoordinates(x.get(), window, DefaultRootWindow(x.get()), 0, 0, &root_x, &root_y,
                        &child);
  return WindowBox{root_x, root_y, attributes.width, attributes.height};
}

bool request_close(const std::string& display, unsigned long window) {
  auto x = open(display);
  if (!x) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x.get(), window, False, NoEventMask, &event) != 0;
  XSync(x.get(), False);
  return sent;
}

bool tray_host_present(const std::string& display) {
  auto x = open(display);
  if (!x) return false;
  const Atom selection = XInternAtom(x.get(), "_NET_SYSTEM_TRAY_S0", False);
  return XGetSelectionOwner(x.get(), selection) != None;
}

}  // namespace corvane::testing
