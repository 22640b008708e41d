#include "platform/wlroots/outputs_layout.hpp"

#include <algorithm>

namespace corvane::platform::wlroots {

std::optional<OutputsLayout> layout_of(const std::vector<std::unique_ptr<Output>>& outputs) {
  OutputsLayout layout;
  for (const auto& output : outputs) {
    if (output->described && output->width > 0 && output->height > 0) {
      layout.main_first.push_back(output.get());
    }
  }
  if (layout.main_first.empty()) return std::nullopt;
  const auto at_origin = std::find_if(layout.main_first.begin(), layout.main_first.end(),
                                      [](const Output* o) { return o->x == 0 && o->y == 0; });
  if (at_origin != layout.main_first.end()) {
    std::rotate(layout.main_first.begin(), at_origin, at_origin + 1);
  }
  const Output& main = *layout.main_first.front();
  layout.main = {double(main.x), double(main.y), double(main.width), double(main.height)};
  double left = main.x, top = main.y, right = main.x + main.width, bottom = main.y + main.height;
  for (const Output* o : layout.main_first) {
    left = std::min<double>(left, o->x);
    top = std::min<double>(top, o->y);
    right = std::max<double>(right, o->x + o->width);
    bottom = std::max<double>(bottom, o->y + o->height);
  }
  layout.bounds = {left, top, right - left, bottom - top};
  return layout;
}

}  // namespace corvane::platform::wlroots
