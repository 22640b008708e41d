#pragma once
// The tool definitions offered to the assistant, built afresh per request.

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"

namespace corvane::tools {

// Depends on the modes of "write_file", "shell_exec" and "desktop_control" only.
nlohmann::json tool_list(const config::AppConfig& config);

}  // namespace corvane::tools
