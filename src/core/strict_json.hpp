#pragma once
// JSON parsing for text that comes from outside: the whole text must be one
// value with nothing but white space around it, and the named members of the
// top-level object must not occur twice (nlohmann keeps the last one silently).

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct StrictParse {
  std::optional<nlohmann::json> value;
  std::string error;  // the parser's description when value is empty
};

StrictParse parse_strict(std::string_view text,
                         std::initializer_list<std::string_view> unique_keys);

// Compact text of a value; never throws (invalid UTF-8 becomes U+FFFD).
std::string dump_compact(const nlohmann::json& value);

}  // namespace corvane
