#include "tools/screen_tools.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "tools/image/screenshot_encoder.hpp"

namespace corvane::tools {
namespace {

using platform::DisplayInfo;

std::string list_error_text(std::int32_t code) {
  return "Get active displays error: " + std::to_string(code);
}

// Truncation toward zero, clamped to the target's range (NaN becomes 0).
template <class Int>
Int truncate_to(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(value);
}

float scale_factor(const DisplayInfo& display) {
  if (!display.pixel_width) return 1.0F;
  return static_cast<float>(*display.pixel_width) / static_cast<float>(display.width);
}

// The writer prints doubles in their shortest form; widening the float
// directly would print 1.5f fine but 1.4997071f as 1.4997071027755737.
// Going through the float's own shortest text keeps the float's digits.
nlohmann::json float_number(float value) {
  if (!std::isfinite(value)) return nullptr;  // the writer's form for non-finite numbers
  char text[32];
  const auto written = std::to_chars(std::begin(text), std::end(text), value);
  double widened = value;
  std::from_chars(std::begin(text), written.ptr, widened);
  return widened;
}

nlohmann::json describe(const DisplayInfo& display, std::size_t index) {
  return {
      {"height", truncate_to<std::uint32_t>(display.height)},
      {"id", display.id},
      {"index", index},
      {"is_primary", display.is_main},
      {"scale_factor", float_number(scale_factor(display))},
      {"width", truncate_to<std::uint32_t>(display.width)},
      {"x", truncate_to<std::int32_t>(display.x)},
      {"y", truncate_to<std::int32_t>(display.y)},
  };
}

}  // namespace

ToolOutcome screenshot(platform::DisplaySource& displays) {
  auto listed = displays.list_displays();
  if (const auto* code = std::get_if<std::int32_t>(&listed)) {
    return ToolOutcome::failure(list_error_text(*code));
  }
  const auto& list = std::get<std::vector<DisplayInfo>>(listed);
  if (list.empty()) return ToolOutcome::failure("No screens found");

  const DisplayInfo& main = list.front();
  const auto image = displays.capture(main);
  if (!image) {
    return ToolOutcome::failure("Screen:" + std::to_string(main.id) + " screenshot failed");
  }
  auto encoded = image::encode_data_url(*image);
  if (!encoded) return ToolOutcome::failure(encoded.error());
  return ToolOutcome::success(std::move(encoded).value());
}

ToolOutcome get_screen_info(platform::DisplaySource& displays) {
  auto listed = displays.list_displays();
  if (const auto* code = std::get_if<std::int32_t>(&listed)) {
    return ToolOutcome::failure(list_error_text(*code));
  }
  const auto& list = std::get<std::vector<DisplayInfo>>(listed);
  nlohmann::json described = nlohmann::json::array();
  for (std::size_t index = 0; index < list.size(); ++index) {
    described.push_back(describe(list[index], index));
  }
  return ToolOutcome::success(described.dump(2));
}

}  // namespace corvane::tools
