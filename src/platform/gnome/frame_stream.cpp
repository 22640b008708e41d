#include "platform/gnome/frame_stream.hpp"

#include <cstring>

// PipeWire's headers build their structures with C compound literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#pragma GCC diagnostic pop

namespace corvane::platform::gnome {

struct FrameStream::Native {
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_video_info_raw format{};
  bool has_format = false;
};

namespace {

std::once_flag pipewire_initialised;

// Rows of 4-byte pixels in `format`, turned into blue-green-red-x.
std::vector<std::uint8_t> to_bgrx(const std::uint8_t* source, std::size_t stride,
                                  std::uint32_t width, std::uint32_t height,
                                  spa_video_format format) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  const bool swap = format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = source + y * stride;
    std::uint8_t* to = out.data() + y * row;
    if (!swap) {
      std::memcpy(to, in, row);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      to[x * 4] = in[x * 4 + 2];
      to[x * 4 + 1] = in[x * 4 + 1];
      to[x * 4 + 2] = in[x * 4];
      to[x * 4 + 3] = 255;
    }
  }
  return out;
}

}  // namespace

struct FrameStream::Listener {
  static void param_changed(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<FrameStream*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self->native_->format = info;
    self->native_->has_format = true;
    // Buffers the CPU can read: headless mutter has no DMA-BUF to give.
    std::uint8_t buffer[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    pw_stream_update_params(self->native_->stream, params, 1);
  }

  static void process(void* data) {
    auto* self = static_cast<FrameStream*>(data);
    pw_buffer* newest = nullptr;
    // Only the newest waiting buffer matters.
    while (pw_buffer* next = pw_stream_dequeue_buffer(self->native_->stream)) {
      if (newest != nullptr) pw_stream_queue_buffer(self->native_->stream, newest);
      newest = next;
    }
    if (newest == nullptr) return;
    const spa_buffer* buffer = newest->buffer;
    const Native& native = *self->native_;
    if (native.has_format && buffer->n_datas > 0 && buffer->datas[0].data != nullptr &&
        buffer->datas[0].chunk->size > 0 &&
        (buffer->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0) {
      const spa_data& d = buffer->datas[0];
      const std::uint32_t width = native.format.size.width;
      const std::uint32_t height = native.format.size.height;
      const std::size_t stride =
          d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride) : width * 4u;
      const std::size_t needed = stride * (height > 0 ? height - 1 : 0) + width * 4u;
      if (width > 0 && height > 0 && d.chunk->offset + needed <= d.maxsize) {
        const auto* pixels = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
        Frame frame;
        frame.width = width;
        frame.height = height;
        frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(
            to_bgrx(pixels, stride, width, height, native.format.format));
        self->keep(std::move(frame));
      }
    }
    pw_stream_queue_buffer(self->native_->stream, newest);
  }
};

Result<std::shared_ptr<PipeWireLink>> PipeWireLink::connect() {
  std::call_once(pipewire_initialised, [] { pw_init(nullptr, nullptr); });
  std::shared_ptr<PipeWireLink> link(new PipeWireLink());
  link->loop_ = pw_thread_loop_new("corvane-frames", nullptr);
  if (link->loop_ == nullptr) return Error{"no PipeWire loop"};
  link->context_ = pw_context_new(pw_thread_loop_get_loop(link->loop_), nullptr, 0);
  if (link->context_ == nullptr) return Error{"no PipeWire context"};
  if (pw_thread_loop_start(link->loop_) < 0) return Error{"the PipeWire loop did not start"};
  pw_thread_loop_lock(link->loop_);
  link->core_ = pw_context_connect(link->context_, nullptr, 0);
  pw_thread_loop_unlock(link->loop_);
  if (link->core_ == nullptr) return Error{"PipeWire cannot be reached"};
  return link;
}

PipeWireLink::~PipeWireLink() {
  if (loop_ != nullptr) pw_thread_loop_stop(loop_);
  if (core_ != nullptr) pw_core_disconnect(core_);
  if (context_ != nullptr) pw_context_destroy(context_);
  if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
}

Result<std::unique_ptr<FrameStream>> FrameStream::open(std::shared_ptr<PipeWireLink> link,
                                                       std::uint32_t node_id) {
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.param_changed = &Listener::param_changed;
    e.process = &Listener::process;
    return e;
  }();
  std::unique_ptr<FrameStream> self(new FrameStream());
  self->link_ = std::move(link);
  self->native_ = std::make_unique<Native>();
  pw_thread_loop* loop = self->link_->loop();
  pw_thread_loop_lock(loop);
  self->native_->stream =
      pw_stream_new(self->link_->core(), "corvane-screen",
                    pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                      PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  int connected = -1;
  if (self->native_->stream != nullptr) {
    pw_stream_add_listener(self->native_->stream, &self->native_->listener, &events, self.get());
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle default_size{1280, 800}, min_size{1, 1}, max_size{16384, 16384};
    spa_fraction no_rate{0, 1}, max_rate{1000, 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&default_size, &min_size, &max_size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&no_rate, &no_rate, &max_rate)));
    connected = pw_stream_connect(
        self->native_->stream, PW_DIRECTION_INPUT, node_id,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
  }
  pw_thread_loop_unlock(loop);
  if (connected < 0)
    return Error{"the PipeWire stream of node " + std::to_string(node_id) + " cannot be opened"};
  return self;
}

FrameStream::~FrameStream() {
  if (native_ && native_->stream != nullptr) {
    pw_thread_loop_lock(link_->loop());
    spa_hook_remove(&native_->listener);
    pw_stream_destroy(native_->stream);
    pw_thread_loop_unlock(link_->loop());
  }
}

void FrameStream::keep(Frame frame) {
  const std::lock_guard lock(mutex_);
  frame.sequence = ++sequence_;
  frame_ = std::move(frame);
  frame_arrived_.notify_all();
}

std::optional<Frame> FrameStream::next(std::chrono::milliseconds wait,
                                       std::chrono::milliseconds first_frame) {
  std::unique_lock lock(mutex_);
  if (!frame_) {
    frame_arrived_.wait_for(lock, first_frame, [&] { return frame_.has_value(); });
    return frame_;
  }
  const std::uint64_t kept = frame_->sequence;
  frame_arrived_.wait_for(lock, wait, [&] { return frame_->sequence > kept; });
  return frame_;
}

}  // namespace corvane::platform::gnome
