// The relay's reading of posted bodies and of the computer's tool results.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "relay/mcp_messages.hpp"

namespace corvane::relay {
namespace {

using nlohmann::json;

std::string batch_of_pings(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})";
  }
  return text + "]";
}

TEST(PostedBody, BatchesAreBounded) {
  static_assert(kMaxBatchMessages == 64, "the cases below are written for this bound");
  const auto full = read_posted_body(batch_of_pings(64));
  ASSERT_TRUE(std::holds_alternative<PostedBody>(full));
  EXPECT_TRUE(std::get<PostedBody>(full).batch);
  EXPECT_EQ(std::get<PostedBody>(full).messages.size(), 64u);

  struct Case {
    const char* what;
    std::string text;
    int code;
    std::string message;
  };
  const Case refused[] = {
      {"65 messages", batch_of_pings(65), kInvalidRequest,
       "Invalid Request: a batch holds at most 64 messages"},
      {"a million messages", batch_of_pings(1000000), kParseError,
       "Parse error: more than 100000 values"},
      {"empty", "[]", kInvalidRequest, "Invalid Request: empty batch"},
  };
  for (const auto& c : refused) {
    const auto read = read_posted_body(c.text);
    ASSERT_TRUE(std::holds_alternative<RpcFailure>(read)) << c.what;
    EXPECT_EQ(std::get<RpcFailure>(read).code, c.code) << c.what;
    EXPECT_EQ(std::get<RpcFailure>(read).message, c.message) << c.what;
  }
}

json tool_answer(json content) {
  return {{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"content", std::move(content)}}}};
}

TEST(ImageResult, PngDataUrlBecomesAnImageItem) {
  json answer =
      tool_answer(json::array({{{"type", "text"}, {"text", "data:image/png;base64,iVBO"}}}));
  present_image_result(answer);
  EXPECT_EQ(
      answer,
      tool_answer(json::array({{{"type", "image"}, {"data", "iVBO"}, {"mimeType", "image/png"}}})));
}

// What a computer answers is not trusted to have the expected types: anything
// else is not an image and passes as it is.
TEST(ImageResult, WronglyTypedAnswersPassUnchanged) {
  const std::string url = "data:image/png;base64,iVBO";
  const json answers[] = {
      tool_answer(json::array({{{"type", 7}, {"text", url}}})),
      tool_answer(json::array({{{"type", nullptr}, {"text", url}}})),
      tool_answer(json::array({{{"type", json::array({"text"})}, {"text", url}}})),
      tool_answer(json::array({{{"type", {{"text", "text"}}}, {"text", url}}})),
      tool_answer(json::array({{{"type", true}, {"text", url}}})),
      tool_answer(json::array({{{"text", url}}})),
      tool_answer(json::array({{{"type", "text"}, {"text", 7}}})),
      tool_answer(json::array({{{"type", "text"}, {"text", json::array({url})}}})),
      tool_answer(json::array({{{"type", "text"}}})),
      tool_answer(json::array({url})),
      tool_answer(json::array({json::array({"text", url})})),
      tool_answer(
          json::array({{{"type", "text"}, {"text", url}}, {{"type", "text"}, {"text", url}}})),
      tool_answer({{"type", "text"}, {"text", url}}),
      tool_answer(url),
      tool_answer(nullptr),
      {{"jsonrpc", "2.0"}, {"id", 1}, {"result", json::array({url})}},
      {{"jsonrpc", "2.0"}, {"id", 1}, {"result", url}},
      {{"jsonrpc", "2.0"}, {"id", 1}, {"result", 7}},
      {{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", "x"}, {"message", url}}}},
      json::array({tool_answer(json::array({{{"type", "text"}, {"text", url}}}))}),
      json(url),
      json(),
  };
  for (const json& sent : answers) {
    json answer = sent;
    EXPECT_NO_THROW(present_image_result(answer)) << sent.dump();
    EXPECT_EQ(answer, sent) << sent.dump();
  }
}

}  // namespace
}  // namespace corvane::relay
