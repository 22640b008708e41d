#include "relay/mcp_messages.hpp"

#include <array>
#include <string>
#include <variant>

#include "core/strict_json.hpp"

namespace corvane::relay {

namespace {

constexpr std::string_view kPngDataUrl = "data:image/png;base64,";

bool valid_id(const nlohmann::json& id) {
  return id.is_string() || id.is_number_integer();
}

std::optional<PostedMessage> classify(nlohmann::json message) {
  if (!message.is_object()) return std::nullopt;
  auto method = message.find("method");
  auto id = message.find("id");
  if (method != message.end()) {
    if (!method->is_string()) return std::nullopt;
    if (id == message.end()) return PostedMessage{MessageKind::notification, std::move(message)};
    if (!valid_id(*id)) return std::nullopt;
    return PostedMessage{MessageKind::request, std::move(message)};
  }
  if (id != message.end() && (message.contains("result") || message.contains("error"))) {
    return PostedMessage{MessageKind::response, std::move(message)};
  }
  return std::nullopt;
}

}  // namespace

std::variant<PostedBody, RpcFailure> read_posted_body(std::string_view text) {
  StrictParse parsed = parse_strict(text, {"jsonrpc", "id", "method", "params", "result", "error"});
  if (!parsed.value) return RpcFailure{kParseError, "Parse error: " + parsed.error};
  PostedBody body;
  nlohmann::json& value = *parsed.value;
  if (value.is_array()) {
    if (value.empty()) return RpcFailure{kInvalidRequest, "Invalid Request: empty batch"};
    if (value.size() > kMaxBatchMessages) {
      return RpcFailure{kInvalidRequest, "Invalid Request: a batch holds at most " +
                                             std::to_string(kMaxBatchMessages) + " messages"};
    }
    body.batch = true;
    for (auto& item : value) {
      auto message = classify(std::move(item));
      if (!message) return RpcFailure{kInvalidRequest, "Invalid Request"};
      body.messages.push_back(std::move(*message));
    }
    return body;
  }
  auto message = classify(std::move(value));
  if (!message) return RpcFailure{kInvalidRequest, "Invalid Request"};
  body.messages.push_back(std::move(*message));
  return body;
}

nlohmann::json rpc_error(const nlohmann::json& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"error", {{"code", code}, {"message", std::string(message)}}}};
}

std::string rpc_error_text(const nlohmann::json& id, int code, std::string_view message) {
  return dump_compact(rpc_error(id, code, message));
}

nlohmann::json rpc_result(const nlohmann::json& id, nlohmann::json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

std::optional<std::string> malformed_answer(std::string_view method,
                                            const nlohmann::json& response) {
  if (auto error = response.find("error"); error != response.end()) {
    if (!error->is_object()) return "error is not an object";
    auto code = error->find("code");
    auto message = error->find("message");
    if (code == error->end() || !code->is_number_integer()) return "error.code is not an integer";
    if (message == error->end() || !message->is_string()) return "error.message is not a string";
    return std::nullopt;
  }
  auto result = response.find("result");
  if (result == response.end()) return "neither result nor error";
  if (method == "initialize") {
    if (!result->is_object()) return "result is not an object";
    auto version = result->find("protocolVersion");
    if (version == result->end() || !version->is_string()) {
      return "protocolVersion is not a string";
    }
  } else if (method == "tools/call") {
    if (!result->is_object()) return "result is not an object";
    auto content = result->find("content");
    if (content == result->end() || !content->is_array()) return "content is not an array";
    for (const auto& item : *content) {
      if (!item.is_object()) return "a content item is not an object";
      auto type = item.find("type");
      if (type == item.end() || !type->is_string()) return "a content item's type is not a string";
      if (*type == "text") {
        auto text = item.find("text");
        if (text == item.end() || !text->is_string()) return "a text item's text is not a string";
      }
    }
    auto is_error = result->find("isError");
    if (is_error != result->end() && !is_error->is_boolean()) return "isError is not a boolean";
  } else if (method == "tools/list") {
    if (!result->is_object()) return "result is not an object";
    auto tools = result->find("tools");
    if (tools == result->end() || !tools->is_array()) return "tools is not an array";
  }
  return std::nullopt;
}

bool present_image_result(nlohmann::json& response) {
  auto result = response.find("result");
  if (result == response.end() || !result->is_object()) return false;
  auto content = result->find("content");
  if (content == result->end() || !content->is_array() || content->size() != 1) return false;
  nlohmann::json& item = (*content)[0];
  // Compared as JSON values: a member of the wrong type is simply not "text"
  // (json::value would throw on it).
  if (!item.is_object()) return false;
  auto type = item.find("type");
  if (type == item.end() || *type != "text") return false;
  auto text = item.find("text");
  if (text == item.end() || !text->is_string()) return false;
  auto& url = text->get_ref<std::string&>();
  if (!url.starts_with(kPngDataUrl)) return false;
  std::string data = url.substr(kPngDataUrl.size());
  item = {{"type", "image"}, {"data", std::move(data)}, {"mimeType", "image/png"}};
  return true;
}

}  // namespace corvane::relay
