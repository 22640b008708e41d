#include "tools/image/screenshot_encoder.hpp"

namespace corvane::tools::image {

Result<std::string> encode_data_url(const platform::CapturedImage&) {
  return Error{"PNG encoding is not available yet"};
}

}  // namespace corvane::tools::image
