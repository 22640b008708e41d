#include "relay/answer_text.hpp"

#include "core/strict_json.hpp"

namespace corvane::relay {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// Past the string that starts at `at` (its opening quote).
std::size_t skip_string(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

// Past the value that starts at `at`.
std::size_t skip_value(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '"') return skip_string(text, at);
  if (text[at] != '{' && text[at] != '[') {
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
           !is_space(text[at])) {
      ++at;
    }
    return at;
  }
  std::size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = skip_string(text, at);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (--depth == 0) return at + 1;
    }
    ++at;
  }
  return at;
}

}  // namespace

std::optional<std::string_view> member_text(std::string_view object, std::string_view name) {
  std::size_t at = skip_space(object, 0);
  if (at >= object.size() || object[at] != '{') return std::nullopt;
  ++at;
  while (true) {
    at = skip_space(object, at);
    if (at >= object.size() || object[at] != '"') return std::nullopt;  // '}' or not an object
    const std::size_t key_end = skip_string(object, at);
    const std::string_view key = object.substr(at + 1, key_end - at - 2);
    at = skip_space(object, key_end);
    if (at >= object.size() || object[at] != ':') return std::nullopt;
    const std::size_t value_start = skip_space(object, at + 1);
    const std::size_t value_end = skip_value(object, value_start);
    if (key == name) return object.substr(value_start, value_end - value_start);
    at = skip_space(object, value_end);
    if (at >= object.size() || object[at] != ',') return std::nullopt;
    ++at;
  }
}

bool replace_member(std::string& object, std::string_view name, std::string_view value) {
  auto found = member_text(object, name);
  if (!found) return false;
  const std::size_t at = static_cast<std::size_t>(found->data() - object.data());
  object.replace(at, found->size(), value);
  return true;
}

std::string result_response_text(const nlohmann::json& id, std::string_view result,
                                 std::string_view first) {
  const std::string id_text = dump_compact(id);
  std::string text;
  text.reserve(result.size() + first.size() + id_text.size() + 40);
  text.append(R"({"jsonrpc":"2.0","id":)").append(id_text).append(R"(,"result":)");
  if (first.empty()) {
    text.append(result);
  } else {
    const std::size_t inside = skip_space(result, 1);  // result[0] is '{'
    text.push_back('{');
    text.append(first);
    if (result[inside] != '}') text.push_back(',');
    text.append(result.substr(inside));
  }
  text.push_back('}');
  return text;
}

}  // namespace corvane::relay
