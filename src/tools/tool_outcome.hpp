#pragma once
// The result of one tool call: a success text or a failure text, nothing else.

#include <string>
#include <utility>

namespace corvane::tools {

struct ToolOutcome {
  bool ok = false;
  std::string text;

  static ToolOutcome success(std::string t) { return {true, std::move(t)}; }
  static ToolOutcome failure(std::string t) { return {false, std::move(t)}; }
};

}  // namespace corvane::tools
