#pragma once
// JSON-RPC 2.0 records: reading one request from a message text and writing
// responses in the fixed member order jsonrpc, id, result | error.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tool_outcome.hpp"

namespace corvane::connection {

struct RpcRequest {
  nlohmann::json id;  // any JSON value, echoed unchanged
  std::string method;
  std::optional<nlohmann::json> params;  // absent or null: no parameters
  std::optional<std::string> jsonrpc;    // read, never checked
};

struct RpcError {
  std::int32_t code = 0;
  std::string message;
};

inline constexpr std::int32_t kMethodNotFound = -32601;

// Nothing when the text is not exactly one request object.
std::optional<RpcRequest> read_request(std::string_view text);

std::string ok_response(const nlohmann::json& id, const nlohmann::json& result);
std::string err_response(const nlohmann::json& id, std::int32_t code, const std::string& message);

// A success response whose result is given as ready JSON text.
std::string ok_response_raw(const nlohmann::json& id, std::string_view result_json);

// The MCP result of a tool call: one text item and "isError".
std::string tool_result_json(const tools::ToolOutcome& outcome);

// Appends s as a JSON string literal. Long texts that need no escaping (such
// as a Base64 screenshot) are copied as they are.
void append_json_string(std::string& out, std::string_view s);

}  // namespace corvane::connection
