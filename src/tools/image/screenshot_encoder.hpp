#pragma once
// Captured pixels to the screenshot tool's text: blue-green-red-alpha rows
// with a stride become packed RGBA, a PNG (RGBA, 8-bit, fast compression,
// adaptive filtering, no interlace), then standard padded Base64 behind
// "data:image/png;base64,".

#include <string>

#include "core/result.hpp"
#include "platform/display_source.hpp"

namespace corvane::tools::image {

// Fails with "buffer not big enough" when the data is shorter than the image.
Result<std::string> encode_data_url(const platform::CapturedImage& image);

}  // namespace corvane::tools::image
