#pragma once
// JSON parsing for text that comes from outside: the whole text must be one
// value with nothing but white space around it, the named members of the
// top-level object must not occur twice (nlohmann keeps the last one silently),
// and nesting is limited, since writing and copying a value recurse once per level.
// So is the number of values built: a text of many tiny values costs many times
// its size once built (47 MiB of `[{},{},…]` took 841 MiB).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Deepest nesting of arrays and objects accepted; the top-level object is level 1.
inline constexpr int kMaxJsonDepth = 64;

// Most values one text may hold: every scalar, array and object counts, the
// outermost too (member names do not). What the service and its clients send
// is small structures plus big strings (a screenshot, a file, a command's
// output each travel as one string); a tool list is a few hundred values.
inline constexpr std::size_t kMaxJsonValues = 100000;

struct StrictParse {
  std::optional<nlohmann::json> value;
  std::string error;  // the parser's description when value is empty
};

StrictParse parse_strict(std::string_view text,
                         std::initializer_list<std::string_view> unique_keys);

// Compact text of a value; never throws (invalid UTF-8 becomes U+FFFD).
std::string dump_compact(const nlohmann::json& value);

}  // namespace corvane
