#pragma once
// Anonymous memory (memfd) mapped into this process, whose descriptor the
// compositor can map too: the buffer a screencopy frame is copied into.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvane::platform::wlroots {

class SharedMemory {
 public:
  // nullptr and `why` set when the memory cannot be made.
  static std::unique_ptr<SharedMemory> create(std::size_t size, std::string& why);
  ~SharedMemory();

  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  int fd() const { return fd_; }
  std::size_t size() const { return size_; }
  std::uint8_t* data() const { return data_; }

 private:
  SharedMemory(int fd, std::size_t size, std::uint8_t* data) : fd_(fd), size_(size), data_(data) {}

  int fd_;
  std::size_t size_;
  std::uint8_t* data_;
};

}  // namespace corvane::platform::wlroots
