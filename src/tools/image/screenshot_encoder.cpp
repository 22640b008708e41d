#include "tools/image/screenshot_encoder.hpp"

#include <new>
#include <string_view>

#include "tools/image/base64.hpp"
#include "tools/image/pixel_convert.hpp"
#include "tools/image/png_writer.hpp"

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
    const auto png =
        write_png({image.data, image.stride, image.width, image.height, ChannelOrder::kBgra});
    if (!png) return Error{png.error()};

    std::string url(kDataUrlPrefix.size() + base64_encoded_size(png.value().size()), '\0');
    kDataUrlPrefix.copy(url.data(), kDataUrlPrefix.size());
    Base64Writer base64(url.data() + kDataUrlPrefix.size());
    for (const auto& piece : png.value().pieces()) base64.write(piece);
    base64.finish();
    return url;
  } catch (const std::bad_alloc&) {
    return Error{"not enough memory to encode the screenshot"};
  }
}

}  // namespace corvane::tools::image
