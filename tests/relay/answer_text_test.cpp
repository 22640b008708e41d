// An answer passed on as the computer wrote it must say exactly what the
// answer written again from its JSON would say.
#include <gtest/gtest.h>

#include <string>

#include "core/strict_json.hpp"
#include "relay/answer_text.hpp"

namespace corvane::relay {
namespace {

using nlohmann::json;

TEST(AnswerText, FindsTheMemberWhateverComesBeforeIt) {
  struct Case {
    const char* what;
    const char* object;
    const char* result;  // nullptr: not found
  };
  const Case cases[] = {
      {"compact", R"({"id":3,"jsonrpc":"2.0","result":{"a":1}})", R"({"a":1})"},
      {"spaced", " {\n \"id\" : 3 ,\t\"result\" :  [1, 2] \r\n}", "[1, 2]"},
      {"first member", R"({"result":"x","id":1})", R"("x")"},
      {"a number", R"({"id":1,"result":-1.5e3})", "-1.5e3"},
      {"braces and quotes in strings before it",
       R"({"id":"}\"{[","jsonrpc":"2.0","x":{"result":"no","y":["]}"]},"result":true})", "true"},
      {"escaped backslash before a quote", R"({"a":"\\","result":null})", "null"},
      {"nested member of the same name only", R"({"id":1,"x":{"result":2}})", nullptr},
      {"the name written with escapes", R"({"id":1,"res\u0075lt":2})", nullptr},
      {"an empty object", "{}", nullptr},
      {"not an object", R"(["result",1])", nullptr},
  };
  for (const auto& c : cases) {
    auto found = member_text(c.object, "result");
    if (c.result == nullptr) {
      EXPECT_FALSE(found) << c.what;
    } else {
      ASSERT_TRUE(found) << c.what;
      EXPECT_EQ(*found, c.result) << c.what;
    }
  }
}

TEST(AnswerText, AMemberIsReplacedInPlaceAndNothingElseChanges) {
  const json request = {{"jsonrpc", "2.0"},
                        {"id", 41},
                        {"method", "tools/call"},
                        {"params", {{"name", "read_file"}, {"arguments", {{"id", "\"id\":1"}}}}}};
  std::string text = dump_compact(request);
  ASSERT_TRUE(replace_member(text, "id", "7"));
  json expected = request;
  expected["id"] = 7;
  EXPECT_EQ(json::parse(text), expected) << text;
  std::string without = R"({"jsonrpc":"2.0","method":"ping"})";
  EXPECT_FALSE(replace_member(without, "id", "7"));
  EXPECT_EQ(without, R"({"jsonrpc":"2.0","method":"ping"})");
}

TEST(AnswerText, SplicedAnswerEqualsTheRewrittenOne) {
  const std::string first = R"("resultType":"complete","_meta":{"k":"v"})";
  const char* results[] = {R"({"content":[{"type":"text","text":"a\"}b"}],"isError":false})", "{}",
                           "{ }", R"({ "x" : [ {} ] })"};
  for (const json& id : {json(7), json("own-id"), json(0)}) {
    for (const char* result : results) {
      const std::string plain = result_response_text(id, result);
      const json expected = {{"jsonrpc", "2.0"}, {"id", id}, {"result", json::parse(result)}};
      EXPECT_EQ(json::parse(plain), expected) << plain;

      const std::string stamped = result_response_text(id, result, first);
      json with_stamp = expected;
      with_stamp["result"]["resultType"] = "complete";
      with_stamp["result"]["_meta"] = {{"k", "v"}};
      const StrictParse parsed = parse_strict(stamped, {});
      ASSERT_TRUE(parsed.value) << stamped << ": " << parsed.error;
      EXPECT_EQ(*parsed.value, with_stamp) << stamped;
    }
  }
}

}  // namespace
}  // namespace corvane::relay
