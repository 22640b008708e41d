#pragma once
// Frames of one mutter screen-cast stream over PipeWire. Mutter sends a
// frame only when the screen changes, so the stream stays open and keeps its
// latest frame, converted once to blue-green-red-x.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "platform/display_source.hpp"

struct pw_thread_loop;
struct pw_context;
struct pw_core;

namespace corvane::platform::gnome {

// One PipeWire connection with its thread, shared by the streams.
class PipeWireLink {
 public:
  static Result<std::shared_ptr<PipeWireLink>> connect();
  ~PipeWireLink();
  PipeWireLink(const PipeWireLink&) = delete;
  PipeWireLink& operator=(const PipeWireLink&) = delete;

  pw_thread_loop* loop() const { return loop_; }
  pw_core* core() const { return core_; }

 private:
  PipeWireLink() = default;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
};

struct Frame {
  std::uint32_t width = 0, height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // rows of width * 4 bytes
  std::uint64_t sequence = 0;
};

class FrameStream {
 public:
  static Result<std::unique_ptr<FrameStream>> open(std::shared_ptr<PipeWireLink> link,
                                                   std::uint32_t node_id);
  ~FrameStream();
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  // A frame that arrives within `wait`, else the one kept; without a kept
  // one, the first frame, waiting up to `first_frame`.
  std::optional<Frame> next(std::chrono::milliseconds wait, std::chrono::milliseconds first_frame);

  struct Listener;  // PipeWire's callbacks

 private:
  FrameStream() = default;
  void keep(Frame frame);

  std::shared_ptr<PipeWireLink> link_;
  struct Native;
  std::unique_ptr<Native> native_;
  std::mutex mutex_;
  std::condition_variable frame_arrived_;
  std::optional<Frame> frame_;
  std::uint64_t sequence_ = 0;
};

}  // namespace corvane::platform::gnome
