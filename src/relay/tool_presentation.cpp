#include "relay/tool_presentation.hpp"

#include <array>

#include "relay/mcp_era.hpp"

namespace corvane::relay {

namespace {

struct Presentation {
  std::string_view name;
  std::string_view title;
  bool read_only;
  bool destructive;
  bool idempotent;
  bool open_world;
};

// Reading tools change nothing; writing a file and running a command may
// destroy what was there; moving, clicking and typing act on the screen as a
// user would, and switching tools on or off only changes this connection.
// A shell command may reach anything, the network included.
constexpr std::array<Presentation, 10> kTools = {{
    {"read_file", "Read a file", true, false, true, false},
    {"screenshot", "Take a screenshot", true, false, true, false},
    {"get_screen_info", "Get screen information", true, false, true, false},
    {"write_file", "Write a file", false, true, true, false},
    {"shell_exec", "Run a shell command", false, true, false, true},
    {"mouse_move", "Move the mouse", false, false, true, false},
    {"mouse_click", "Click the mouse", false, false, false, false},
    {"keyboard_type", "Type text", false, false, false, false},
    {"enable_tool", "Enable a tool", false, false, true, false},
    {"disable_tool", "Disable a tool", false, false, true, false},
}};

const Presentation* find(std::string_view name) {
  for (const auto& tool : kTools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

}  // namespace

bool present_tools(nlohmann::json& result, std::string_view version) {
  if (!has_tool_annotations(version) || !result.is_object()) return false;
  auto tools = result.find("tools");
  if (tools == result.end() || !tools->is_array()) return false;
  bool changed = false;
  for (auto& tool : *tools) {
    if (!tool.is_object()) continue;
    auto name = tool.find("name");
    if (name == tool.end() || !name->is_string()) continue;
    const Presentation* shown = find(name->get_ref<const std::string&>());
    if (shown == nullptr) continue;
    nlohmann::json annotations = {{"title", shown->title},
                                  {"readOnlyHint", shown->read_only},
                                  {"openWorldHint", shown->open_world}};
    // Both hints only mean something for a tool that changes things.
    if (!shown->read_only) {
      annotations["destructiveHint"] = shown->destructive;
      annotations["idempotentHint"] = shown->idempotent;
    }
    tool["annotations"] = std::move(annotations);
    if (has_tool_titles(version)) tool["title"] = shown->title;
    changed = true;
  }
  return changed;
}

}  // namespace corvane::relay
