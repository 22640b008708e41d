#pragma once
// Displays of an X server: RandR monitors in points equal to pixels, with the
// main monitor's top-left corner as origin.

#include "platform/display_source.hpp"
#include "platform/x11/x11_platform.hpp"

namespace corvane::platform::x11 {

class X11DisplaySource final : public DisplaySource {
 public:
  explicit X11DisplaySource(X11Options options) : options_(std::move(options)) {}

  std::variant<std::vector<DisplayInfo>, std::int32_t> list_displays() override;
  std::optional<CapturedImage> capture(const DisplayInfo& display) override;

 private:
  X11Options options_;
};

}  // namespace corvane::platform::x11
