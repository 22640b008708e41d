#pragma once
// How the computer's tools are shown to MCP clients: a title and the hints
// clients use to decide what to confirm with their user. The computer's own
// catalogue has neither; the relay adds them for protocol versions that have
// them.

#include <nlohmann/json.hpp>

#include <string_view>

namespace corvane::relay {

// Adds titles and annotations to the tools of a tools/list result, as far as
// `version` knows them. Tools the relay does not know are left as they are.
// True when the result changed.
bool present_tools(nlohmann::json& result, std::string_view version);

}  // namespace corvane::relay
