#include "platform/wlroots/shared_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::platform::wlroots {

std::unique_ptr<SharedMemory> SharedMemory::create(std::size_t size, std::string& why) {
  const int fd = ::memfd_create("corvane-capture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    why = std::string("memfd_create failed: ") + std::strerror(errno);
    return nullptr;
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    why = std::string("the capture buffer cannot be sized: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // The compositor may write to it but not shrink it under us.
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK);
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    why = std::string("the capture buffer cannot be mapped: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<SharedMemory>(
      new SharedMemory(fd, size, static_cast<std::uint8_t*>(data)));
}

SharedMemory::~SharedMemory() {
  ::munmap(data_, size_);
  ::close(fd_);
}

}  // namespace corvane::platform::wlroots
