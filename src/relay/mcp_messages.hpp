#pragma once
// The JSON-RPC side of the MCP endpoint: what a posted body holds, the
// relay's own answers and errors, and images handed to clients as images.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::relay {

enum class MessageKind { request, notification, response };

struct PostedMessage {
  MessageKind kind;
  nlohmann::json message;
};

struct PostedBody {
  std::vector<PostedMessage> messages;
  bool batch = false;  // the body was an array
  bool large = false;  // big enough to be parsed and written off the event thread
};

// Error codes of the relay's own answers.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kComputerOffline = -32000;
inline constexpr int kCallTimedOut = -32001;
inline constexpr int kTooManyCalls = -32002;
inline constexpr int kBadSession = -32003;
inline constexpr int kRelayStopping = -32004;
inline constexpr int kInternalError = -32603;

// Most messages one posted batch may hold; each may become a call to the
// computer, and an account has only --queue-limit places for them.
inline constexpr std::size_t kMaxBatchMessages = 64;

struct RpcFailure {
  int code;
  std::string message;
};

// Reads a posted body: one JSON-RPC message or a non-empty array of them.
// Requests need a string or integer id and a string method; a batch holds at
// most kMaxBatchMessages.
std::variant<PostedBody, RpcFailure> read_posted_body(std::string_view text);

std::string rpc_error_text(const nlohmann::json& id, int code, std::string_view message);
nlohmann::json rpc_error(const nlohmann::json& id, int code, std::string_view message);
nlohmann::json rpc_result(const nlohmann::json& id, nlohmann::json result);

// Why a computer's answer to `method` cannot be passed on as MCP (a member of
// the wrong type, say), or nothing when it can.
std::optional<std::string> malformed_answer(std::string_view method,
                                            const nlohmann::json& response);

// A tool result whose one text item is a PNG data URL becomes one image item,
// the form in which MCP clients show a model an image. The response is the
// computer's: anything of another shape or type passes as it is. True when
// the response changed.
bool present_image_result(nlohmann::json& response);

}  // namespace corvane::relay
