#pragma once
// Outputs of a wlroots compositor in logical coordinates (points), with the
// main output's top-left corner as origin: the output at the compositor's
// origin, else the first listed. Captures go through screencopy.
// Calls may come from any thread; they take turns on the link's lock.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/display_source.hpp"
#include "platform/wlroots/screencopy.hpp"

namespace corvane::platform::wlroots {

class CompositorLink;

class WlrootsDisplaySource final : public DisplaySource {
 public:
  explicit WlrootsDisplaySource(std::shared_ptr<CompositorLink> link);

  std::variant<std::vector<DisplayInfo>, std::int32_t> list_displays() override;
  std::optional<CapturedImage> capture(const DisplayInfo& display) override;

  // Why the last listing or capture failed, and how many capture buffers were made.
  std::string last_failure() const;
  std::uint64_t buffers_made() const;

 private:
  std::shared_ptr<CompositorLink> link_;
  ScreenCopy copy_;  // used under the link's lock
  std::string last_failure_;
};

}  // namespace corvane::platform::wlroots
