#include "connection/jsonrpc.hpp"

#include <algorithm>

#include "core/json_escape.hpp"
#include "core/strict_json.hpp"
#include "core/utf8.hpp"

namespace corvane::connection {

std::optional<RpcRequest> read_request(std::string_view text) {
  auto parsed = parse_strict(text, {"id", "method", "params", "jsonrpc"});
  if (!parsed.value || !parsed.value->is_object()) return std::nullopt;
  nlohmann::json& doc = *parsed.value;

  RpcRequest request;
  auto id = doc.find("id");
  auto method = doc.find("method");
  if (id == doc.end() || method == doc.end() || !method->is_string()) return std::nullopt;
  request.id = std::move(*id);
  request.method = method->get<std::string>();
  if (auto jsonrpc = doc.find("jsonrpc"); jsonrpc != doc.end()) {
    if (jsonrpc->is_string()) {
      request.jsonrpc = jsonrpc->get<std::string>();
    } else if (!jsonrpc->is_null()) {
      return std::nullopt;
    }
  }
  if (auto params = doc.find("params"); params != doc.end() && !params->is_null()) {
    request.params = std::move(*params);
  }
  return request;
}

std::string ok_response_raw(const nlohmann::json& id, std::string_view result_json) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += dump_compact(id);
  out += R"(,"result":)";
  out.reserve(out.size() + result_json.size() + 1);
  out += result_json;
  out += '}';
  return out;
}

std::string ok_response(const nlohmann::json& id, const nlohmann::json& result) {
  return ok_response_raw(id, dump_compact(result));
}

std::string err_response(const nlohmann::json& id, std::int32_t code, const std::string& message) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += dump_compact(id);
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  append_json_string(out, message);
  out += "}}";
  return out;
}

namespace {

// True when the text may stand between JSON quotes as it is.
bool needs_no_escaping(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return json_text::is_plain_ascii(static_cast<unsigned char>(c));
  });
}

// The text as it stands between the quotes of a JSON string. Valid UTF-8 (all
// a tool produces) is escaped in one pass into a string of its final size;
// anything else goes through the writer, which repairs it.
std::string json_string_content(std::string text) {
  if (needs_no_escaping(text)) return text;
  if (utf8::is_valid(text)) {
    std::string escaped;
    escaped.reserve(json_text::escaped_size(text));
    json_text::append_escaped(escaped, text);
    return escaped;
  }
  std::string quoted = dump_compact(nlohmann::json(std::move(text)));
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::string RpcResponse::str() const {
  std::string out;
  out.reserve(size());
  out += head_;
  out += body_;
  out += tail_;
  return out;
}

RpcResponse tool_response(const nlohmann::json& id, tools::ToolOutcome outcome) {
  std::string head = R"({"jsonrpc":"2.0","id":)";
  head += dump_compact(id);
  head += R"(,"result":{"content":[{"text":")";
  if (!outcome.ok) head += "Error: ";
  std::string tail = outcome.ok ? R"(","type":"text"}],"isError":false}})"
                                : R"(","type":"text"}],"isError":true}})";
  return RpcResponse(std::move(head), json_string_content(std::move(outcome.text)),
                     std::move(tail));
}

void append_json_string(std::string& out, std::string_view s) {
  if (needs_no_escaping(s)) {
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    out += s;
    out += '"';
  } else {
    out += dump_compact(nlohmann::json(std::string(s)));
  }
}

std::string tool_result_json(const tools::ToolOutcome& outcome) {
  std::string out = R"({"content":[{"text":)";
  if (outcome.ok) {
    append_json_string(out, outcome.text);
  } else {
    append_json_string(out, "Error: " + outcome.text);
  }
  out +=
      outcome.ok ? R"(,"type":"text"}],"isError":false})" : R"(,"type":"text"}],"isError":true})";
  return out;
}

}  // namespace corvane::connection
