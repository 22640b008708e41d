#include "tools/image/screenshot_encoder.hpp"

#include <new>
#include <string_view>

#include "tools/image/base64.hpp"
#include "tools/image/pixel_convert.hpp"
#include "tools/image/png_writer.hpp"
#include "tools/image/prefault.hpp"

namespace corvane::tools::image {
namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

}  // namespace

Result<std::string> encode_data_url(const platform::CapturedImage& image) {
  const auto needed = bgra_bytes_needed(image.width, image.height, image.stride);
  if (!needed || image.size < *needed || (*needed > 0 && image.data == nullptr)) {
    return Error{"buffer not big enough"};
  }
  try {
    // The BGRA rows go straight into the PNG writer, which swaps the channels
    // row by row: no full-size RGBA copy.
    const ChannelOrder order = image.opaque ? ChannelOrder::kBgrx : ChannelOrder::kBgra;
    const auto png = write_png({image.data, image.stride, image.width, image.height, order});
    if (!png) return Error{png.error()};

    // The text leaves with the answer, so it cannot be kept for the next
    // screenshot; it is allocated once at its final size, its pages are
    // mapped in one go, and it is written once.
    std::string url;
    url.reserve(kDataUrlPrefix.size() + base64_encoded_size(png.value().size()));
    prefault_for_writing(url.data(), url.capacity());
    url.append(kDataUrlPrefix);
    base64_append(png.value().pieces(), url);
    return url;
  } catch (const std::bad_alloc&) {
    return Error{"not enough memory to encode the screenshot"};
  }
}

}  // namespace corvane::tools::image
