#pragma once
// One output's pixels through zwlr_screencopy_manager_v1 into shared memory.
// The buffer is kept and copied into again while the frame's size stays and
// no image handed out still points into it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/display_source.hpp"

struct wl_buffer;
struct wl_output;
struct wl_shm_pool;

namespace corvane::platform::wlroots {

class SharedMemory;
class WaylandConnection;

class ScreenCopy {
 public:
  ScreenCopy() = default;
  ~ScreenCopy();

  ScreenCopy(const ScreenCopy&) = delete;
  ScreenCopy& operator=(const ScreenCopy&) = delete;

  // The output's next frame; nothing and `why` set when it fails or the
  // compositor does not answer in time. Call with the link's lock held.
  std::optional<CapturedImage> capture(const std::shared_ptr<WaylandConnection>& connection,
                                       wl_output* output, std::string& why);

  // How many buffers were made so far (the reuse is visible to tests).
  std::uint64_t buffers_made() const { return buffers_made_; }

 private:
  struct Layout {
    std::uint32_t format = 0, width = 0, height = 0, stride = 0;
    bool operator==(const Layout&) const = default;
  };

  bool prepare_buffer(WaylandConnection& connection, const Layout& layout, std::string& why);
  void drop_buffer();

  std::shared_ptr<WaylandConnection> owner_;  // the buffer's connection, kept until it goes
  std::shared_ptr<SharedMemory> memory_;
  wl_shm_pool* pool_ = nullptr;
  wl_buffer* buffer_ = nullptr;
  Layout layout_;
  std::uint64_t buffers_made_ = 0;
};

}  // namespace corvane::platform::wlroots
