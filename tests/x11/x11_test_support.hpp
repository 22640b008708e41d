#pragma once
// X clients that the X11 tests use to look at what the platform did.

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/display_source.hpp"
#include "support/pixels.hpp"

namespace corvane::testing {

struct SeenEvent {
  int type = 0;  // KeyPress, ButtonPress, ButtonRelease, MotionNotify
  unsigned button = 0;
  int x = 0, y = 0;    // window coordinates
  unsigned state = 0;  // modifier and button mask
  KeySym keysym = NoSymbol;
  Time time = 0;
};

// A focused window on its own connection that records the keys, buttons and
// motion it receives, translating keys as an ordinary client would when it
// reads them.
class TestWindow {
 public:
  // A busy client reads its events only when asked to (read_everything_sent).
  enum class Reading { continuously, when_asked };

  static std::unique_ptr<TestWindow> open(const std::string& display_name, int x, int y,
                                          unsigned width, unsigned height,
                                          Reading reading = Reading::continuously);
  ~TestWindow();

  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  std::vector<SeenEvent> events() const;
  // The characters of the key presses so far, modifier keys left out.
  std::u32string typed() const;
  bool wait_until(const std::function<bool(const std::vector<SeenEvent>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits until the window has read every event the server sent it before
  // this call, keys translated with the keyboard map it knew when it read
  // them: a marker sent to the window now arrives after them. False when it
  // has not after `limit`.
  bool read_everything_sent(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  TestWindow(Display* display, Reading reading) : display_(display), reading_(reading) {}
  void record_events();

  Display* display_;
  Reading reading_;
  Window window_ = None;
  Atom marker_type_ = None;
  std::thread reader_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<SeenEvent> events_;
  long markers_sent_ = 0;
  long markers_read_ = 0;
  std::condition_variable marker_sent_;
  std::condition_variable marker_read_;
};

// The character a keysym stands for (Return is a line feed); 0 for others.
char32_t character_of(KeySym keysym);

// The test pattern: a distinct 0xRRGGBB colour for each pixel of a 1280 x 800 screen.
std::uint32_t pattern_pixel(int x, int y);

// Pixels of a capture whose colour is not `expected(x, y)` (0xRRGGBB), or
// that are not opaque (unless the capture says that all are).
template <class Expected>
std::size_t wrong_pixels(const platform::CapturedImage& image, Expected expected) {
  const PixelRows rows{image.data, image.stride, image.width, image.height, PixelRows::Order::bgra};
  return wrong_pixels(
      rows, [&](int x, int y) { return 0xFF000000u | expected(x, y); },
      image.opaque ? 0x00FFFFFFu : 0xFFFFFFFFu);
}

// Covers the screen with an override-redirect window showing the pattern and
// waits until it is on screen.
void show_pattern(Display* display);

// Covers the screen with an override-redirect window of one colour (0xRRGGBB)
// and waits until it is on screen.
void show_colour(Display* display, std::uint32_t rgb);

// Changes the screen's size through RandR, as a display settings tool would;
// Xvfb allows any size up to the one it started with.
void resize_screen(Display* display, unsigned width, unsigned height);

// Adds a RandR monitor without outputs.
void add_monitor(Display* display, const char* name, int x, int y, unsigned width, unsigned height,
                 bool primary);

// The whole core keyboard map as the server has it now.
std::vector<KeySym> keyboard_map(Display* display);

}  // namespace corvane::testing
