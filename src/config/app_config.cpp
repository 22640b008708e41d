#include "config/app_config.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/strict_json.hpp"

namespace corvane::config {

std::string_view to_string(ToolAuthMode mode) {
  switch (mode) {
    case ToolAuthMode::disabled:
      return "disabled";
    case ToolAuthMode::require_enable:
      return "require_enable";
    case ToolAuthMode::pre_authorized:
      return "pre_authorized";
  }
  return "require_enable";
}

std::optional<ToolAuthMode> parse_tool_auth_mode(std::string_view text) {
  if (text == "disabled") return ToolAuthMode::disabled;
  if (text == "require_enable") return ToolAuthMode::require_enable;
  if (text == "pre_authorized") return ToolAuthMode::pre_authorized;
  return std::nullopt;
}

ToolAuthMode AppConfig::auth_mode(std::string_view name) const {
  if (auto it = tool_auth_modes.find(std::string(name)); it != tool_auth_modes.end()) {
    return it->second;
  }
  if (std::find(enabled_tools.begin(), enabled_tools.end(), name) != enabled_tools.end()) {
    return ToolAuthMode::pre_authorized;
  }
  if (name == "read_file" || name == "list_files" || name == "take_screenshot") {
    return ToolAuthMode::pre_authorized;
  }
  return ToolAuthMode::require_enable;
}

std::string to_json_text(const AppConfig& config, int indent) {
  nlohmann::ordered_json modes = nlohmann::ordered_json::object();
  for (const auto& [name, mode] : config.tool_auth_modes) modes[name] = to_string(mode);
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["device_id"] = config.device_id;
  doc["username"] = config.username;
  doc["token"] = config.token;
  doc["plan"] = config.plan;
  doc["tool_auth_modes"] = std::move(modes);
  doc["enabled_tools"] = config.enabled_tools;
  return doc.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

constexpr std::string_view kTextFields[] = {"device_id", "username", "token", "plan"};

Result<AppConfig> shape_error(std::string message) {
  return Error{std::move(message)};
}

}  // namespace

Result<AppConfig> parse_app_config(std::string_view text) {
  auto parsed = parse_strict(
      text, {"device_id", "username", "token", "plan", "tool_auth_modes", "enabled_tools"});
  if (!parsed.value) return Error{parsed.error};
  const nlohmann::json& doc = *parsed.value;
  if (!doc.is_object()) return shape_error("invalid type: expected struct AppConfig");

  AppConfig config;
  std::string* targets[] = {&config.device_id, &config.username, &config.token, &config.plan};
  for (std::size_t i = 0; i < std::size(kTextFields); ++i) {
    const std::string key(kTextFields[i]);
    auto it = doc.find(key);
    if (it == doc.end()) return shape_error("missing field `" + key + "`");
    if (!it->is_string()) return shape_error("invalid type for `" + key + "`: expected a string");
    *targets[i] = it->get<std::string>();
  }
  if (auto it = doc.find("tool_auth_modes"); it != doc.end()) {
    if (!it->is_object()) return shape_error("invalid type for `tool_auth_modes`: expected a map");
    for (const auto& [name, value] : it->items()) {
      auto mode = value.is_string() ? parse_tool_auth_mode(value.get_ref<const std::string&>())
                                    : std::nullopt;
      if (!mode) {
        return shape_error("unknown variant for `" + name +
                           "`, expected one of `disabled`, `require_enable`, `pre_authorized`");
      }
      config.tool_auth_modes[name] = *mode;
    }
  }
  if (auto it = doc.find("enabled_tools"); it != doc.end()) {
    if (!it->is_array())
      return shape_error("invalid type for `enabled_tools`: expected a sequence");
    for (const auto& entry : *it) {
      if (!entry.is_string()) {
        return shape_error("invalid type in `enabled_tools`: expected a string");
      }
      config.enabled_tools.push_back(entry.get<std::string>());
    }
  }
  return config;
}

}  // namespace corvane::config
