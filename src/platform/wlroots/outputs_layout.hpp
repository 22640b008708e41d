#pragma once
// Where outputs lie in points: relative to the main output, and the
// bounding box that absolute pointer motion is measured against.

#include <optional>
#include <vector>

#include "platform/wlroots/wayland_connection.hpp"

namespace corvane::platform::wlroots {

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

struct OutputsLayout {
  std::vector<const Output*> main_first;  // described outputs, the main one first
  Box main;                               // the main output in compositor coordinates
  Box bounds;                             // all outputs, compositor coordinates
};

// Nothing when no output is described yet.
std::optional<OutputsLayout> layout_of(const std::vector<std::unique_ptr<Output>>& outputs);

}  // namespace corvane::platform::wlroots
