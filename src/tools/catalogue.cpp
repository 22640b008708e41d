#include "tools/catalogue.hpp"

namespace corvane::tools {
namespace {

using config::ToolAuthMode;
using nlohmann::json;

constexpr const char* kRequiresEnable = " Requires enable_tool first.";

json definition(const char* name, std::string description, json properties,
                std::initializer_list<const char*> required = {}) {
  json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (required.size() > 0) {
    json list = json::array();
    for (const char* r : required) list.push_back(r);
    schema["required"] = std::move(list);
  }
  return {
      {"name", name}, {"description", std::move(description)}, {"inputSchema", std::move(schema)}};
}

json property(const char* type) {
  return {{"type", type}};
}

json gated_names() {
  return json::array({"write_file", "shell_exec", "desktop_control"});
}

// Short text when pre-authorized, otherwise the text that asks for enabling first.
std::string described(std::string text, ToolAuthMode mode) {
  return mode == ToolAuthMode::pre_authorized ? text + "." : text + "." + kRequiresEnable;
}

}  // namespace

json tool_list(const config::AppConfig& config) {
  json tools = json::array();
  tools.push_back(definition(
      "screenshot", "Capture a screenshot of the screen",
      {{"screen", {{"type", "integer"}, {"description", "Screen index (0 = primary)"}}}}));
  tools.push_back(
      definition("get_screen_info", "Get information about connected displays", json::object()));
  tools.push_back(definition(
      "read_file", "Read the contents of a file on the user's computer",
      {{"path",
        {{"type", "string"}, {"description", "Absolute or home-relative path (~ supported)"}}}},
      {"path"}));
  tools.push_back(definition(
      "enable_tool",
      "Enable a sensitive tool for this session. IMPORTANT: You MUST ask the user for explicit "
      "confirmation before calling this. Say exactly what the tool does and what risks it "
      "carries. Only call enable_tool after the user has confirmed they want to proceed.",
      {{"tool",
        {{"type", "string"}, {"description", "The tool to enable"}, {"enum", gated_names()}}}},
      {"tool"}));
  tools.push_back(definition("disable_tool",
                             "Disable a previously enabled sensitive tool for this session",
                             {{"tool", {{"type", "string"}, {"enum", gated_names()}}}}, {"tool"}));

  if (auto mode = config.auth_mode("write_file"); mode != ToolAuthMode::disabled) {
    tools.push_back(
        definition("write_file", described("Write content to a file on the user's computer", mode),
                   {{"path", {{"type", "string"}, {"description", "File path (~ supported)"}}},
                    {"content", {{"type", "string"}, {"description", "File content to write"}}}},
                   {"path", "content"}));
  }
  if (auto mode = config.auth_mode("shell_exec"); mode != ToolAuthMode::disabled) {
    tools.push_back(definition(
        "shell_exec", described("Run a shell command on the user's computer", mode),
        {{"command", property("string")}, {"timeout_secs", {{"type", "integer"}, {"default", 30}}}},
        {"command"}));
  }
  if (auto mode = config.auth_mode("desktop_control"); mode != ToolAuthMode::disabled) {
    tools.push_back(definition("mouse_move", described("Move the mouse to (x, y)", mode),
                               {{"x", property("integer")}, {"y", property("integer")}},
                               {"x", "y"}));
    tools.push_back(definition(
        "mouse_click", std::string("Click the mouse.") + kRequiresEnable,
        {{"button",
          {{"type", "string"}, {"enum", {"left", "right", "middle"}}, {"default", "left"}}},
         {"double", {{"type", "boolean"}, {"default", false}}}}));
    tools.push_back(definition("keyboard_type",
                               std::string("Type text using the keyboard.") + kRequiresEnable,
                               {{"text", property("string")}}, {"text"}));
  }
  return tools;
}

}  // namespace corvane::tools
