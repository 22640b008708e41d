#include "platform/wlroots/screencopy.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/wlroots/shared_memory.hpp"
#include "platform/wlroots/wayland_connection.hpp"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace corvane::platform::wlroots {
namespace {

struct FrameState {
  bool described = false;
  bool ready = false;
  bool failed = false;
  bool y_inverted = false;
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;
};

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
       std::uint32_t height, std::uint32_t stride) {
      auto& state = *static_cast<FrameState*>(data);
      state = FrameState{true, false, false, false, format, width, height, stride};
    },
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
      static_cast<FrameState*>(data)->y_inverted =
          (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    },
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
      static_cast<FrameState*>(data)->ready = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->failed = true; },
};

void flip_rows(std::uint8_t* data, std::size_t stride, std::uint32_t height) {
  std::vector<std::uint8_t> row(stride);
  for (std::uint32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    std::uint8_t* a = data + top * stride;
    std::uint8_t* b = data + bottom * stride;
    std::memcpy(row.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, row.data(), stride);
  }
}

// A frame object destroyed however the capture ends.
struct FrameHandle {
  zwlr_screencopy_frame_v1* frame;
  ~FrameHandle() { zwlr_screencopy_frame_v1_destroy(frame); }
};

}  // namespace

ScreenCopy::~ScreenCopy() {
  drop_buffer();
}

void ScreenCopy::drop_buffer() {
  if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
  if (pool_ != nullptr) wl_shm_pool_destroy(pool_);
  buffer_ = nullptr;
  pool_ = nullptr;
  memory_.reset();
}

bool ScreenCopy::prepare_buffer(WaylandConnection& connection, const Layout& layout,
                                std::string& why) {
  // An image handed out earlier may still be read: then it keeps the old memory.
  if (memory_ && memory_.use_count() == 1 && layout == layout_) return true;
  drop_buffer();
  const std::size_t size = std::size_t{layout.stride} * layout.height;
  std::shared_ptr<SharedMemory> memory = SharedMemory::create(size, why);
  if (!memory) return false;
  pool_ = wl_shm_create_pool(connection.shm(), memory->fd(), static_cast<std::int32_t>(size));
  buffer_ = wl_shm_pool_create_buffer(pool_, 0, static_cast<std::int32_t>(layout.width),
                                      static_cast<std::int32_t>(layout.height),
                                      static_cast<std::int32_t>(layout.stride), layout.format);
  memory_ = std::move(memory);
  layout_ = layout;
  ++buffers_made_;
  return true;
}

std::optional<CapturedImage> ScreenCopy::capture(const std::shared_ptr<WaylandConnection>& shared,
                                                 wl_output* output, std::string& why) {
  if (owner_ != shared) {
    drop_buffer();
    owner_ = shared;
  }
  WaylandConnection& connection = *shared;
  FrameState state;
  const FrameHandle frame{
      zwlr_screencopy_manager_v1_capture_output(connection.screencopy(), 0, output)};
  zwlr_screencopy_frame_v1_add_listener(frame.frame, &kFrameListener, &state);
  if (!connection.dispatch_until([&] { return state.described || state.failed; }) || state.failed) {
    why = "the compositor did not offer a frame of the output";
    return std::nullopt;
  }
  if (state.format != WL_SHM_FORMAT_XRGB8888 && state.format != WL_SHM_FORMAT_ARGB8888) {
    why = "the compositor offers frames in a pixel format other than XRGB8888 or ARGB8888";
    return std::nullopt;
  }
  if (state.width == 0 || state.height == 0 || state.stride < state.width * 4) {
    why = "the compositor described an empty or malformed frame";
    return std::nullopt;
  }
  if (!prepare_buffer(connection, {state.format, state.width, state.height, state.stride}, why)) {
    return std::nullopt;
  }
  zwlr_screencopy_frame_v1_copy(frame.frame, buffer_);
  if (!connection.dispatch_until([&] { return state.ready || state.failed; }) || state.failed) {
    // The compositor may still write into it later: never hand it out again.
    drop_buffer();
    why = "the compositor did not copy the frame in time";
    return std::nullopt;
  }
  if (state.y_inverted) flip_rows(memory_->data(), state.stride, state.height);

  CapturedImage image;
  image.width = state.width;
  image.height = state.height;
  image.stride = state.stride;
  image.data = memory_->data();
  image.size = memory_->size();
  image.owner = memory_;
  // XRGB: the fourth byte is padding.
  image.opaque = state.format == WL_SHM_FORMAT_XRGB8888;
  return image;
}

}  // namespace corvane::platform::wlroots
