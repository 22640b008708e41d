#include "platform/x11/shm_segment.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/x11/x_errors.hpp"

namespace corvane::platform::x11 {

std::unique_ptr<ShmSegment> ShmSegment::create(std::size_t bytes) {
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  std::unique_ptr<ShmSegment> segment(new ShmSegment());
  segment->info_.shmid = id;
  segment->info_.shmaddr = static_cast<char*>(address);
  segment->info_.readOnly = False;
  segment->size_ = bytes;
  return segment;
}

ShmSegment::~ShmSegment() {
  detach();
  shmdt(info_.shmaddr);
  shmctl(info_.shmid, IPC_RMID, nullptr);  // already gone after a successful attach
}

bool ShmSegment::attach(Display* display) {
  ErrorTrap trap(display);
  const Status attached = XShmAttach(display, &info_);
  const int error = trap.finish();
  if (!attached || error != 0) return false;
  attached_to_ = display;
  // The segment disappears once both sides have unmapped it, even if we crash.
  shmctl(info_.shmid, IPC_RMID, nullptr);
  return true;
}

void ShmSegment::detach() {
  if (attached_to_ == nullptr) return;
  ErrorTrap trap(attached_to_);
  XShmDetach(attached_to_, &info_);
  trap.finish();
  attached_to_ = nullptr;
}

}  // namespace corvane::platform::x11
