#pragma once
// Displays of a mutter session: its logical monitors in global points with
// the primary's top-left corner as origin, and the latest frame of each
// monitor's stream.

#include <memory>

#include "platform/display_source.hpp"
#include "platform/gnome/gnome_desktop.hpp"

namespace corvane::platform::gnome {

class GnomeDisplaySource final : public DisplaySource {
 public:
  explicit GnomeDisplaySource(std::shared_ptr<GnomeDesktop> desktop)
      : desktop_(std::move(desktop)) {}

  std::variant<std::vector<DisplayInfo>, std::int32_t> list_displays() override;
  std::optional<CapturedImage> capture(const DisplayInfo& display) override;

 private:
  std::shared_ptr<GnomeDesktop> desktop_;
};

}  // namespace corvane::platform::gnome
