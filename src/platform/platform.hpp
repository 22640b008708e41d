#pragma once

#include <memory>

#include "platform/display_source.hpp"
#include "platform/input_source.hpp"

namespace corvane::platform {

struct Platform {
  std::shared_ptr<DisplaySource> displays;
  std::shared_ptr<InputSource> input;
};

// A platform without displays or input: every call fails as the system would.
Platform unavailable_platform();

}  // namespace corvane::platform
