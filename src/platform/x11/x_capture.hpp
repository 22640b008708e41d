#pragma once
// Reading the pixels of a root window area.

#include <X11/Xlib.h>

#include <memory>
#include <optional>

#include "platform/display_source.hpp"

namespace corvane::platform::x11 {

struct Area {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

enum class CapturePath { shared_memory, image_request };

struct Capture {
  CapturedImage image;
  CapturePath path = CapturePath::image_request;
};

// Captures on one connection, through MIT-SHM when allowed and possible,
// otherwise through a plain image request. Keeps its shared memory image
// between captures (a fresh multi-megabyte segment costs both processes a
// page fault per page); makes a new one when the size changes or the
// previous image is still in use. Not thread-safe; must be destroyed before
// its connection is closed.
class ScreenReader {
 public:
  ScreenReader(Display* display, int screen, bool use_shm);
  ~ScreenReader();

  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Opaque pixels of `area`, clipped to the screen as it is now; nothing
  // when that leaves nothing or the server refuses.
  std::optional<Capture> capture(Area area);

 private:
  struct ShmImage;

  std::optional<Capture> capture_with_shm(Area area);
  std::optional<Capture> capture_with_get_image(Area area);

  Display* display_;
  int screen_;
  bool use_shm_;
  bool shm_refused_ = false;  // by this server, for this connection: no more tries
  std::unique_ptr<ShmImage> kept_;
};

}  // namespace corvane::platform::x11
