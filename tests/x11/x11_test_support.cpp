#include "x11_test_support.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace corvane::testing {

std::unique_ptr<TestWindow> TestWindow::open(const std::string& display_name, int x, int y,
                                             unsigned width, unsigned height, Reading reading) {
  XInitThreads();
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return nullptr;
  std::unique_ptr<TestWindow> test_window(new TestWindow(display, reading));

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
  attributes.event_mask =
      KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  test_window->window_ = window;
  test_window->marker_type_ = XInternAtom(display, "CORVANE_TEST_MARKER", False);
  XMapRaised(display, window);
  XEvent event;
  do {
    XWindowEvent(display, window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  // Xlib loads its keyboard description, and only then asks to hear of map
  // changes, at the first key it translates: before anything is typed, or a
  // binding made meanwhile goes unnoticed.
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  XKeyEvent probe{};
  probe.type = KeyPress;
  probe.display = display;
  probe.keycode = static_cast<unsigned>(min_code);
  KeySym keysym = NoSymbol;
  char text[8];
  XLookupString(&probe, text, sizeof text, &keysym, nullptr);
  XSync(display, False);

  test_window->reader_ = std::thread([raw = test_window.get()] { raw->record_events(); });
  return test_window;
}

TestWindow::~TestWindow() {
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  XCloseDisplay(display_);
}

void TestWindow::record_events() {
  pollfd readable{ConnectionNumber(display_), POLLIN, 0};
  while (!stopping_) {
    if (reading_ == Reading::when_asked) {
      std::unique_lock lock(mutex_);
      if (markers_read_ >= markers_sent_) {
        marker_sent_.wait_for(lock, std::chrono::milliseconds(5));
        continue;
      }
    }
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      SeenEvent seen;
      seen.type = event.type;
      switch (event.type) {
        case MappingNotify:
          XRefreshKeyboardMapping(&event.xmapping);
          continue;
        case ClientMessage:
          if (event.xclient.message_type == marker_type_) {
            const std::lock_guard lock(mutex_);
            markers_read_ = std::max(markers_read_, event.xclient.data.l[0]);
            marker_read_.notify_all();
          }
          continue;
        case KeyPress: {
          char text[32];
          XLookupString(&event.xkey, text, sizeof text, &seen.keysym, nullptr);
          seen.state = event.xkey.state;
          seen.time = event.xkey.time;
          break;
        }
        case ButtonPress:
        case ButtonRelease:
          seen.button = event.xbutton.button;
          seen.x = event.xbutton.x;
          seen.y = event.xbutton.y;
          seen.state = event.xbutton.state;
          seen.time = event.xbutton.time;
          break;
        case MotionNotify:
          seen.x = event.xmotion.x;
          seen.y = event.xmotion.y;
          seen.state = event.xmotion.state;
          seen.time = event.xmotion.time;
          break;
        default:
          continue;
      }
      const std::lock_guard lock(mutex_);
      events_.push_back(seen);
    }
    poll(&readable, 1, 5);
  }
}

std::vector<SeenEvent> TestWindow::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

std::u32string TestWindow::typed() const {
  std::u32string text;
  for (const SeenEvent& event : events()) {
    if (event.type == KeyPress && !IsModifierKey(event.keysym)) {
      text.push_back(character_of(event.keysym));
    }
  }
  return text;
}

bool TestWindow::wait_until(const std::function<bool(const std::vector<SeenEvent>&)>& done,
                            std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done(events())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool TestWindow::read_everything_sent(std::chrono::milliseconds limit) {
  long marker = 0;
  {
    const std::lock_guard lock(mutex_);
    marker = ++markers_sent_;
  }
  marker_sent_.notify_all();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = marker_type_;
  event.xclient.format = 32;
  event.xclient.data.l[0] = marker;
  // No event mask: the event goes to the window's creator, this connection.
  XSendEvent(display_, window_, False, NoEventMask, &event);
  XFlush(display_);
  std::unique_lock lock(mutex_);
  return marker_read_.wait_for(lock, limit, [&] { return markers_read_ >= marker; });
}

char32_t character_of(KeySym keysym) {
  if (keysym == XK_Return) return U'\n';
  if (keysym == XK_Tab) return U'\t';
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
    return static_cast<char32_t>(keysym);
  }
  if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) {
    return static_cast<char32_t>(keysym - 0x01000000);
  }
  return 0;
}

std::uint32_t pattern_pixel(int x, int y) {
  const auto red = static_cast<std::uint32_t>(x & 0xFF);
  const auto green = static_cast<std::uint32_t>(y & 0xFF);
  const auto blue = static_cast<std::uint32_t>((((x >> 8) << 4) | (y >> 8)) ^ 0x5A);
  return red << 16 | green << 8 | blue;
}

void show_pattern(Display* display) {
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  const Window root = RootWindow(display, screen);

  const Pixmap pixmap =
      XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                    static_cast<unsigned>(DefaultDepth(display, screen)));
  auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4));
  XImage* image = XCreateImage(
      display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
      ZPixmap, 0, data, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) XPutPixel(image, x, y, pattern_pixel(x, y));
  }
  XPutImage(display, pixmap, DefaultGC(display, screen), image, 0, 0, 0, 0,
            static_cast<unsigned>(width), static_cast<unsigned>(height));
  XDestroyImage(image);

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = pixmap;
  attributes.event_mask = ExposureMask;
  const Window window =
      XCreateWindow(display, root, 0, 0, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
  XMapRaised(display, window);
  XEvent event;
  XWindowEvent(display, window, ExposureMask, &event);
  XSync(display, False);
}

void show_colour(Display* display, std::uint32_t rgb) {
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = rgb;  // TrueColor 24-bit: the pixel is the colour
  attributes.event_mask = ExposureMask;
  const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0,
                                      static_cast<unsigned>(DisplayWidth(display, screen)),
                                      static_cast<unsigned>(DisplayHeight(display, screen)), 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(display, window);
  XEvent event;
  XWindowEvent(display, window, ExposureMask, &event);
  XSync(display, False);
}

void resize_screen(Display* display, unsigned width, unsigned height) {
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  if (resources == nullptr || resources->noutput < 1 || resources->ncrtc < 1) {
    throw std::runtime_error("no RandR output to resize");
  }
  RROutput output = resources->outputs[0];
  RRMode mode = None;
  for (int i = 0; i < resources->nmode; ++i) {
    if (resources->modes[i].width == width && resources->modes[i].height == height) {
      mode = resources->modes[i].id;
    }
  }
  if (mode == None) {
    std::string name = std::to_string(width) + "x" + std::to_string(height);
    XRRModeInfo info{};
    info.width = width;
    info.height = height;
    info.hTotal = width;
    info.vTotal = height;
    info.dotClock = 60UL * width * height;
    info.name = name.data();
    info.nameLength = static_cast<unsigned>(name.size());
    mode = XRRCreateMode(display, root, &info);
    XRRAddOutputMode(display, output, mode);
  }
  XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[0]);
  const bool growing = width > crtc->width || height > crtc->height;
  XRRFreeCrtcInfo(crtc);
  // The screen must hold the monitor at every step.
  const auto millimetres = [](unsigned pixels) { return static_cast<int>(pixels * 254 / 960); };
  if (growing) {
    XRRSetScreenSize(display, root, static_cast<int>(width), static_cast<int>(height),
                     millimetres(width), millimetres(height));
  }
  XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, mode, RR_Rotate_0,
                   &output, 1);
  if (!growing) {
    XRRSetScreenSize(display, root, static_cast<int>(width), static_cast<int>(height),
                     millimetres(width), millimetres(height));
  }
  XRRFreeScreenResources(resources);
  XSync(display, False);
}

void add_monitor(Display* display, const char* name, int x, int y, unsigned width, unsigned height,
                 bool primary) {
  XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
  monitor->name = XInternAtom(display, name, False);
  monitor->primary = primary ? True : False;
  monitor->automatic = False;
  monitor->x = x;
  monitor->y = y;
  monitor->width = static_cast<int>(width);
  monitor->height = static_cast<int>(height);
  monitor->mwidth = static_cast<int>(width / 4);
  monitor->mheight = static_cast<int>(height / 4);
  XRRSetMonitor(display, DefaultRootWindow(display), monitor);
  XRRFreeMonitors(monitor);
  XSync(display, False);
}

std::vector<KeySym> keyboard_map(Display* display) {
  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                    max_code - min_code + 1, &per_code);
  std::vector<KeySym> copy(map, map + (max_code - min_code + 1) * per_code);
  XFree(map);
  return copy;
}

}  // namespace corvane::testing
