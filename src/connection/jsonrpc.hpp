#pragma once
// JSON-RPC 2.0 records: reading one request from a message text and writing
// responses in the fixed member order jsonrpc, id, result | error.

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The text of one response in three pieces: a small head, a body and a small
// tail. A tool's text (a screenshot is several MB) becomes the body as it is,
// so the response goes out as one message without being copied into a string.
class RpcResponse {
 public:
  RpcResponse() = default;
  explicit RpcResponse(std::string whole) : head_(std::move(whole)) {}
  RpcResponse(std::string head, std::string body, std::string tail)
      : head_(std::move(head)), body_(std::move(body)), tail_(std::move(tail)) {}

  // Head, body and tail, in order; any of them may be empty.
  std::array<std::string_view, 3> pieces() const { return {head_, body_, tail_}; }
  std::size_t size() const { return head_.size() + body_.size() + tail_.size(); }
  // The whole text joined (tests, small responses).
  std::string str() const;

 private:
  std::string head_;
  std::string body_;
  std::string tail_;
};

// The response to a tools/call: one text item and "isError". The outcome's
// text is moved into the body unchanged when it needs no escaping.
RpcResponse tool_response(const nlohmann::json& id, tools::ToolOutcome outcome);

// A success response whose result is given as ready JSON text.
std::string ok_response_raw(const nlohmann::json& id, std::string_view result_json);

// The MCP result of a tool call: one text item and "isError".
std::string tool_result_json(const tools::ToolOutcome& outcome);

// Appends s as a JSON string literal. Long texts that need no escaping (such
// as a Base64 screenshot) are copied as they are.
void append_json_string(std::string& out, std::string_view s);

}  // namespace corvane::connection
