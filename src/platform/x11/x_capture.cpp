#include "platform/x11/x_capture.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

#include "platform/x11/shm_segment.hpp"
#include "platform/x11/x_errors.hpp"

namespace corvane::platform::x11 {
namespace {

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// Pixels and segment description of a shared-memory image belong to the
// segment, not to the image.
struct ShmImageDeleter {
  void operator()(XImage* image) const {
    image->data = nullptr;
    image->obdata = nullptr;
    XDestroyImage(image);
  }
};
using ShmImagePtr = std::unique_ptr<XImage, ShmImageDeleter>;

// The root window's size as the server has it now: a kept connection's
// DisplayWidth and DisplayHeight stay at the size it was opened with.
std::optional<Area> clip_to_root(Display* display, int screen, Area area) {
  Window root = None;
  int root_x = 0, root_y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(display, RootWindow(display, screen), &root, &root_x, &root_y, &width, &height,
                    &border, &depth)) {
    return std::nullopt;
  }
  const long right = std::min<long>(long{area.x} + area.width, width);
  const long bottom = std::min<long>(long{area.y} + area.height, height);
  const long left = std::max(area.x, 0);
  const long top = std::max(area.y, 0);
  if (right <= left || bottom <= top) return std::nullopt;
  return Area{static_cast<int>(left), static_cast<int>(top), static_cast<unsigned>(right - left),
              static_cast<unsigned>(bottom - top)};
}

bool is_bgrx(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
         image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  return static_cast<std::uint8_t>(value * 255 / ((1UL << bits) - 1));
}

// Any other visual: convert pixel by pixel into a packed copy.
CapturedImage converted_copy(XImage& image) {
  const auto width = static_cast<unsigned>(image.width);
  const auto height = static_cast<unsigned>(image.height);
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 4);
  std::uint8_t* out = pixels->data();
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x, out += 4) {
      const unsigned long pixel = XGetPixel(&image, static_cast<int>(x), static_cast<int>(y));
      out[0] = channel(pixel, image.blue_mask);
      out[1] = channel(pixel, image.green_mask);
      out[2] = channel(pixel, image.red_mask);
      out[3] = 0xFF;
    }
  }
  return CapturedImage{width,  height, std::size_t{width} * 4, pixels->data(), pixels->size(),
                       pixels, true};
}

}  // namespace

// The XImage describes the kept segment's pixels to Xlib; members in the
// order they are made, so that the server lets go before the segment does.
struct ScreenReader::ShmImage {
  std::shared_ptr<ShmSegment> segment;
  std::unique_ptr<ShmAttachment> attachment;
  ShmImagePtr image;
  unsigned width = 0, height = 0;
};

ScreenReader::ScreenReader(Display* display, int screen, bool use_shm)
    : display_(display), screen_(screen), use_shm_(use_shm) {}

ScreenReader::~ScreenReader() = default;

std::optional<Capture> ScreenReader::capture(Area area) {
  const auto clipped = clip_to_root(display_, screen_, area);
  if (!clipped) return std::nullopt;
  if (use_shm_ && !shm_refused_) {
    if (auto captured = capture_with_shm(*clipped)) return captured;
    if (connection_lost(display_)) return std::nullopt;
  }
  return capture_with_get_image(*clipped);
}

std::optional<Capture> ScreenReader::capture_with_shm(Area area) {
  const bool reusable = kept_ && kept_->width == area.width && kept_->height == area.height &&
                        !kept_->segment->lent();
  if (!reusable) {
    // The server lets go of the old segment first; an image still reading it
    // keeps our mapping.
    kept_.reset();
    if (!XShmQueryExtension(display_)) {
      shm_refused_ = true;
      return std::nullopt;
    }
    auto made = std::make_unique<ShmImage>();
    XShmSegmentInfo placeholder{};
    made->image.reset(XShmCreateImage(display_, DefaultVisual(display_, screen_),
                                      static_cast<unsigned>(DefaultDepth(display_, screen_)),
                                      ZPixmap, nullptr, &placeholder, area.width, area.height));
    if (!made->image) return std::nullopt;
    const auto stride = static_cast<std::size_t>(made->image->bytes_per_line);
    made->segment = ShmSegment::create(stride * area.height);
    if (!made->segment) return std::nullopt;
    made->attachment = ShmAttachment::attach(display_, *made->segment);
    if (!made->attachment) {
      shm_refused_ = !connection_lost(display_);
      return std::nullopt;
    }
    made->image->data = reinterpret_cast<char*>(made->segment->data());
    made->image->obdata = reinterpret_cast<char*>(made->attachment->info());
    made->width = area.width;
    made->height = area.height;
    kept_ = std::move(made);
  }

  ErrorTrap trap(display_);
  const Bool got = XShmGetImage(display_, RootWindow(display_, screen_), kept_->image.get(), area.x,
                                area.y, AllPlanes);
  const int error = trap.finish();
  if (!got || error != 0) {
    kept_.reset();
    return std::nullopt;
  }
  XImage& image = *kept_->image;
  if (!is_bgrx(image)) return Capture{converted_copy(image), CapturePath::shared_memory};
  const auto stride = static_cast<std::size_t>(image.bytes_per_line);
  return Capture{CapturedImage{area.width, area.height, stride, kept_->segment->data(),
                               stride * area.height, ShmSegment::lend(kept_->segment), true},
                 CapturePath::shared_memory};
}

std::optional<Capture> ScreenReader::capture_with_get_image(Area area) {
  ErrorTrap trap(display_);
  ImagePtr image(XGetImage(display_, RootWindow(display_, screen_), area.x, area.y, area.width,
                           area.height, AllPlanes, ZPixmap));
  if (trap.finish() != 0 || !image) return std::nullopt;
  if (!is_bgrx(*image)) return Capture{converted_copy(*image), CapturePath::image_request};

  const auto stride = static_cast<std::size_t>(image->bytes_per_line);
  auto* data = reinterpret_cast<std::uint8_t*>(image->data);
  std::shared_ptr<XImage> owner(image.release(), ImageDeleter{});
  return Capture{
      CapturedImage{area.width, area.height, stride, data, stride * area.height, owner, true},
      CapturePath::image_request};
}

}  // namespace corvane::platform::x11
