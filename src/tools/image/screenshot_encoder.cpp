#include "tools/image/screenshot_encoder.hpp"

#include <new>
#include <string_view>
#include <vector>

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
    std::vector<std::uint8_t> rgba(std::size_t{image.width} * 4 * image.height);
    bgra_rows_to_rgba(image.data, image.stride, image.width, image.height, rgba.data());

    auto png = write_png_rgba(rgba.data(), image.width, image.height);
    if (!png) return Error{png.error()};
    rgba = std::vector<std::uint8_t>();  // give the pixels back before Base64 needs memory

    std::string url(kDataUrlPrefix.size() + base64_encoded_size(png.value().size()), '\0');
    kDataUrlPrefix.copy(url.data(), kDataUrlPrefix.size());
    base64_encode_into(png.value(), url.data() + kDataUrlPrefix.size());
    return url;
  } catch (const std::bad_alloc&) {
    return Error{"not enough memory to encode the screenshot"};
  }
}

}  // namespace corvane::tools::image
