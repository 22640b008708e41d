#pragma once
// An answer passed on as the computer wrote it: a small call's result is
// usually forwarded unchanged but for its id, and reading the computer's text
// back into JSON and writing it again would cost more than the rest of the
// relay's work on it.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvane::relay {

// The text of a top-level member's value in `object`, which a strict parse has
// accepted as an object; nothing when it has no such member, or writes its
// name with escapes.
std::optional<std::string_view> member_text(std::string_view object, std::string_view name);

// Replaces the value of a top-level member (found as member_text finds it)
// with `value`, which must be JSON text; false when there is no such member.
bool replace_member(std::string& object, std::string_view name, std::string_view value);

// {"jsonrpc":"2.0","id":ID,"result":RESULT}, with `first` (members written as
// JSON, without braces) put at the front of RESULT, which must be an object
// when `first` is not empty.
std::string result_response_text(const nlohmann::json& id, std::string_view result,
                                 std::string_view first = {});

}  // namespace corvane::relay
