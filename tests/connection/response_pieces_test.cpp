// A tools/call answer in pieces: the same bytes as one joined text, with a
// long tool text moved in rather than copied.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "connection/jsonrpc.hpp"

namespace corvane::connection {
namespace {

using nlohmann::json;
using tools::ToolOutcome;

TEST(ResponsePieces, JoinToTheTextOfTheWholeResponse) {
  const struct Case {
    json id;
    ToolOutcome outcome;
    std::string expected;
  } cases[] = {
      {1, ToolOutcome::success("hi"),
       R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"hi","type":"text"}],"isError":false}})"},
      {"a\"b", ToolOutcome::failure("missing 'path'"),
       R"({"jsonrpc":"2.0","id":"a\"b","result":{"content":[{"text":"Error: missing 'path'",)"
       R"("type":"text"}],"isError":true}})"},
      {nullptr, ToolOutcome::success("line 1\n\"q\" \\ \x01 é"),
       R"({"jsonrpc":"2.0","id":null,"result":{"content":[{"text":"line 1\n\"q\" \\ \u0001 é",)"
       R"("type":"text"}],"isError":false}})"},
      {7, ToolOutcome::failure("bad \xff byte\t"),
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"text":"Error: bad )"
       "\xef\xbf\xbd"
       R"( byte\t","type":"text"}],"isError":true}})"},
      {json::array({1}), ToolOutcome::success(""),
       R"({"jsonrpc":"2.0","id":[1],"result":{"content":[{"text":"","type":"text"}],"isError":false}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_response(c.id, c.outcome).str(), c.expected);
    // The joined text the pieces replace.
    EXPECT_EQ(ok_response_raw(c.id, tool_result_json(c.outcome)), c.expected);
  }
}

TEST(ResponsePieces, AToolTextThatNeedsNoEscapingIsMovedInUnchanged) {
  std::string text = "data:image/png;base64," + std::string(1 << 20, 'A');
  const char* const storage = text.data();
  const auto response = tool_response(3, ToolOutcome::success(std::move(text)));
  const auto pieces = response.pieces();
  EXPECT_EQ(pieces[1].data(), storage);
  EXPECT_LT(pieces[0].size() + pieces[2].size(), 100u);
}

}  // namespace
}  // namespace corvane::connection
