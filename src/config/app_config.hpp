#pragma once
// The persisted configuration: the registration and the user's tool modes.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"

namespace corvane::config {

enum class ToolAuthMode { disabled, require_enable, pre_authorized };

std::string_view to_string(ToolAuthMode mode);
// Exact, case-sensitive: only the three texts "disabled", "require_enable", "pre_authorized".
std::optional<ToolAuthMode> parse_tool_auth_mode(std::string_view text);

struct AppConfig {
  std::string device_id;
  std::string username;
  std::string token;
  std::string plan;
  std::unordered_map<std::string, ToolAuthMode> tool_auth_modes;
  std::vector<std::string> enabled_tools;

  // The effective mode of a tool or group name: a stored mode, else the
  // enabled_tools list, else the built-in default.
  ToolAuthMode auth_mode(std::string_view name) const;

  bool operator==(const AppConfig&) const = default;
};

// The JSON form, fields in their fixed order: indent < 0 is compact (page and
// command results), 2 is the file layout.
std::string to_json_text(const AppConfig& config, int indent);

// Reads the file form: six known keys (two optional), unknown keys ignored,
// duplicates of known keys, wrong types, null and trailing text rejected.
Result<AppConfig> parse_app_config(std::string_view text);

}  // namespace corvane::config
