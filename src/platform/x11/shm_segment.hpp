#pragma once
// System V shared memory that the X server writes captured pixels into, as
// two owned halves: our mapping (ShmSegment) and the server's
// (ShmAttachment). The server's mapping may end first: pixels stay readable
// for as long as our mapping lives.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvane::platform::x11 {

class ShmSegment {
 public:
  // A segment of `bytes` mapped into this process, or nullptr.
  static std::shared_ptr<ShmSegment> create(std::size_t bytes);
  ~ShmSegment();

  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  int id() const { return id_; }
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Marks the segment for removal: the system frees it once the last
  // mapping is gone, even if a process crashes. Only once the server has
  // mapped it too: a removed segment cannot be attached by its id any more
  // on every system. Later calls do nothing (the id may name another
  // segment by then).
  void remove();

  // The pixels as the owner of one captured image. While that owner (or a
  // copy) lives, lent() is true and the server must not write here.
  static std::shared_ptr<const void> lend(const std::shared_ptr<ShmSegment>& segment);
  bool lent() const { return lent_.load(std::memory_order_acquire); }

 private:
  ShmSegment(int id, std::uint8_t* data, std::size_t size) : id_(id), data_(data), size_(size) {}

  int id_;
  std::uint8_t* data_;
  std::size_t size_;
  bool removed_ = false;
  std::atomic<bool> lent_{false};
};

// The server's mapping of a segment on one connection: XShmAttach when made,
// XShmDetach when destroyed. Must not outlive the connection.
class ShmAttachment {
 public:
  // Waits until the server has mapped the segment, then removes the segment
  // (ShmSegment::remove); nullptr when the server refuses (a remote server,
  // another IPC namespace, no MIT-SHM).
  static std::unique_ptr<ShmAttachment> attach(Display* display, ShmSegment& segment);
  ~ShmAttachment();

  ShmAttachment(const ShmAttachment&) = delete;
  ShmAttachment& operator=(const ShmAttachment&) = delete;

  // What XShmGetImage needs: the server's name for the segment.
  XShmSegmentInfo* info() { return &info_; }

 private:
  ShmAttachment(Display* display, const XShmSegmentInfo& info) : display_(display), info_(info) {}

  Display* display_;
  XShmSegmentInfo info_;
};

}  // namespace corvane::platform::x11
