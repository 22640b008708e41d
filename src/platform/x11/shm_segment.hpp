#pragma once
// A System V shared memory segment that the X server can write images into.
// attach/detach pair the server's mapping; our own mapping lives as long as
// the object, so pixels stay readable after the server has let go.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvane::platform::x11 {

class ShmSegment {
 public:
  // A segment of `bytes` mapped into this process, or nullptr.
  static std::unique_ptr<ShmSegment> create(std::size_t bytes);
  ~ShmSegment();

  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  // Lets the server map the segment; false when it cannot (a remote server).
  bool attach(Display* display);
  // Ends the server's mapping; a no-op unless attached.
  void detach();

  XShmSegmentInfo& info() { return info_; }
  std::uint8_t* data() const { return reinterpret_cast<std::uint8_t*>(info_.shmaddr); }
  std::size_t size() const { return size_; }

 private:
  ShmSegment() = default;

  XShmSegmentInfo info_{};
  std::size_t size_ = 0;
  Display* attached_to_ = nullptr;
};

}  // namespace corvane::platform::x11
