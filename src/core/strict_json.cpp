#include "core/strict_json.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace corvane {
namespace {

// Thrown from the parser callback to end the parse at once.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool is_guarded(std::initializer_list<std::string_view> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

StrictParse parse_strict(std::string_view text,
                         std::initializer_list<std::string_view> unique_keys) {
  // nlohmann skips a UTF-8 byte-order mark; it is not white space, so refuse it.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return {std::nullopt, "unexpected byte-order mark"};
  }
  int depth = 0;
  std::vector<std::string> seen;
  auto callback = [&](int /*parser_depth*/, nlohmann::json::parse_event_t event,
                      nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        // Refused while the parse is still shallow: nothing deep is ever built.
        if (++depth > kMaxJsonDepth) {
          throw Refused("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        }
        break;
      case E::object_end:
      case E::array_end:
        --depth;
        break;
      case E::key:
        if (depth == 1 && parsed.is_string()) {
          const auto& key = parsed.get_ref<const std::string&>();
          if (is_guarded(unique_keys, key)) {
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
              throw Refused("duplicate field `" + key + "`");
            }
            seen.push_back(key);
          }
        }
        break;
      case E::value:
        break;
    }
    return true;
  };
  try {
    return {nlohmann::json::parse(text.begin(), text.end(), callback), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

std::string dump_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane
