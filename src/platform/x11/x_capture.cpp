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

std::optional<Area> clip_to_screen(Display* display, int screen, Area area) {
  const long right = std::min<long>(long{area.x} + area.width, DisplayWidth(display, screen));
  const long bottom = std::min<long>(long{area.y} + area.height, DisplayHeight(display, screen));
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

// With a 24-bit visual the fourth byte of each pixel is undefined.
void make_opaque(std::uint8_t* data, std::size_t stride, unsigned width, unsigned height) {
  for (unsigned row = 0; row < height; ++row) {
    std::uint8_t* pixel = data + row * stride;
    for (unsigned column = 0; column < width; ++column, pixel += 4) pixel[3] = 0xFF;
  }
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
  return CapturedImage{width,          height,         std::size_t{width} * 4,
                       pixels->data(), pixels->size(), pixels};
}

std::optional<CapturedImage> capture_with_shm(Display* display, int screen, Area area) {
  if (!XShmQueryExtension(display)) return std::nullopt;
  XShmSegmentInfo unused{};
  ShmImagePtr image(XShmCreateImage(display, DefaultVisual(display, screen),
                                    static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                    nullptr, &unused, area.width, area.height));
  if (!image) return std::nullopt;
  const std::size_t stride = static_cast<std::size_t>(image->bytes_per_line);
  std::shared_ptr<ShmSegment> segment = ShmSegment::create(stride * area.height);
  if (!segment || !segment->attach(display)) return std::nullopt;
  image->data = reinterpret_cast<char*>(segment->data());
  image->obdata = reinterpret_cast<char*>(&segment->info());

  ErrorTrap trap(display);
  const Bool got =
      XShmGetImage(display, RootWindow(display, screen), image.get(), area.x, area.y, AllPlanes);
  const int error = trap.finish();
  segment->detach();
  if (!got || error != 0) return std::nullopt;
  if (!is_bgrx(*image)) return converted_copy(*image);
  make_opaque(segment->data(), stride, area.width, area.height);
  return CapturedImage{area.width, area.height, stride, segment->data(), segment->size(), segment};
}

std::optional<CapturedImage> capture_with_get_image(Display* display, int screen, Area area) {
  ErrorTrap trap(display);
  ImagePtr image(XGetImage(display, RootWindow(display, screen), area.x, area.y, area.width,
                           area.height, AllPlanes, ZPixmap));
  if (trap.finish() != 0 || !image) return std::nullopt;
  if (!is_bgrx(*image)) return converted_copy(*image);

  const std::size_t stride = static_cast<std::size_t>(image->bytes_per_line);
  auto* data = reinterpret_cast<std::uint8_t*>(image->data);
  make_opaque(data, stride, area.width, area.height);
  std::shared_ptr<XImage> owner(image.release(), ImageDeleter{});
  return CapturedImage{area.width, area.height, stride, data, stride * area.height, owner};
}

}  // namespace

std::optional<CapturedImage> capture_area(Display* display, int screen, Area area, bool use_shm) {
  const auto clipped = clip_to_screen(display, screen, area);
  if (!clipped) return std::nullopt;
  if (use_shm) {
    if (auto captured = capture_with_shm(display, screen, *clipped)) return captured;
  }
  return capture_with_get_image(display, screen, *clipped);
}

}  // namespace corvane::platform::x11
