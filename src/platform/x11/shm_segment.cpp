#include "platform/x11/shm_segment.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/x11/x_errors.hpp"

namespace corvane::platform::x11 {

std::shared_ptr<ShmSegment> ShmSegment::create(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  return std::shared_ptr<ShmSegment>(
      new ShmSegment(id, static_cast<std::uint8_t*>(address), bytes));
}

ShmSegment::~ShmSegment() {
  shmdt(data_);
  remove();
}

void ShmSegment::remove() {
  if (removed_) return;
  shmctl(id_, IPC_RMID, nullptr);
  removed_ = true;
}

std::shared_ptr<const void> ShmSegment::lend(const std::shared_ptr<ShmSegment>& segment) {
  segment->lent_.store(true, std::memory_order_relaxed);
  // The deleter's copy keeps our mapping alive until the image is gone.
  return std::shared_ptr<const void>(segment->data(), [segment](const void*) {
    segment->lent_.store(false, std::memory_order_release);
  });
}

std::unique_ptr<ShmAttachment> ShmAttachment::attach(Display* display, ShmSegment& segment) {
  XShmSegmentInfo info{};
  info.shmid = segment.id();
  info.shmaddr = reinterpret_cast<char*>(segment.data());
  info.readOnly = False;
  ErrorTrap trap(display);
  const Status sent = XShmAttach(display, &info);
  // finish() waits for the server to have processed the attach: only then
  // may the segment be removed.
  const int error = trap.finish();
  if (!sent || error != 0) return nullptr;
  segment.remove();
  return std::unique_ptr<ShmAttachment>(new ShmAttachment(display, info));
}

ShmAttachment::~ShmAttachment() {
  ErrorTrap trap(display_);
  XShmDetach(display_, &info_);
  trap.finish();
}

}  // namespace corvane::platform::x11
