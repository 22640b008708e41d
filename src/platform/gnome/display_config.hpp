#pragma once
// The monitor layout that mutter's DisplayConfig reports.

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace corvane::platform::gnome {

class BusThread;

struct LogicalMonitor {
  std::string connector;  // of its first physical monitor
  // In global points (logical pixels), as mutter lays them out.
  double x = 0, y = 0, width = 0, height = 0;
  std::uint32_t pixel_width = 0, pixel_height = 0;  // of the current mode
  bool primary = false;
  bool operator==(const LogicalMonitor&) const = default;
};

// Primary first; parsed from GetCurrentState's reply.
Result<std::vector<LogicalMonitor>> parse_current_state(GVariant* state);
Result<std::vector<LogicalMonitor>> read_monitors(BusThread& bus);

// A display id that stays the same while the connector does.
std::uint32_t display_id(const std::string& connector);

}  // namespace corvane::platform::gnome
