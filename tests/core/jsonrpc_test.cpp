#include <gtest/gtest.h>

#include "connection/jsonrpc.hpp"
#include "core/strict_json.hpp"

namespace corvane::connection {
namespace {

using nlohmann::json;

TEST(ReadRequest, ReadableAndUnreadableTexts) {
  struct Case {
    const char* what;
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"full request", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", true},
      {"no jsonrpc", R"({"id":1,"method":"x"})", true},
      {"jsonrpc 1.0", R"({"jsonrpc":"1.0","id":1,"method":"x"})", true},
      {"jsonrpc null", R"({"jsonrpc":null,"id":1,"method":"x"})", true},
      {"jsonrpc number", R"({"jsonrpc":2,"id":1,"method":"x"})", false},
      {"id null", R"({"id":null,"method":"ping"})", true},
      {"id object", R"({"id":{"a":[1]},"method":"x"})", true},
      {"extra member", R"({"id":1,"method":"x","meta":{"k":1}})", true},
      {"white space around", " \t\r\n{\"id\":1,\"method\":\"x\"}\n ", true},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false},
      {"no method", R"({"id":1})", false},
      {"method not a string", R"({"id":1,"method":5})", false},
      {"duplicate id", R"({"id":1,"id":2,"method":"x"})", false},
      {"duplicate method", R"({"id":1,"method":"x","method":"y"})", false},
      {"duplicate params", R"({"id":1,"method":"x","params":1,"params":2})", false},
      {"two documents", R"({"id":1,"method":"x"} {"id":2,"method":"y"})", false},
      {"array", R"([{"id":1,"method":"x"}])", false},
      {"not JSON", "hello", false},
      {"empty", "", false},
      {"number out of range", R"({"id":1e400,"method":"x"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_request(c.text).has_value(), c.readable) << c.what;
  }
}

std::string nested(std::size_t levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Writing and copying a value recurse once per level: deep nesting is refused
// while parsing, before anything deep is built.
TEST(ReadRequest, NestingIsLimited) {
  struct Case {
    const char* what;
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"id at the limit", R"({"id":)" + nested(63) + R"(,"method":"x"})", true},
      {"id one deeper", R"({"id":)" + nested(64) + R"(,"method":"x"})", false},
      {"id 100000 deep", R"({"id":)" + nested(100000) + R"(,"method":"x"})", false},
      {"arguments 1000000 deep",
       R"({"id":1,"method":"tools/call","params":{"name":"read_file","arguments":)" +
           nested(1000000) + "}}",
       false},
      {"objects 100000 deep",
       R"({"id":1,"method":"x","params":)" +
           [] {
             std::string open, close;
             for (int i = 0; i < 100000; ++i) open += R"({"a":)", close += '}';
             return open + "1" + close;
           }() +
           "}",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_request(c.text).has_value(), c.readable) << c.what;
  }
  // The deepest readable id is echoed whole.
  const auto deepest = read_request(R"({"id":)" + nested(63) + R"(,"method":"x"})");
  ASSERT_TRUE(deepest);
  EXPECT_EQ(
      err_response(deepest->id, kMethodNotFound, "m"),
      R"({"jsonrpc":"2.0","id":)" + nested(63) + R"(,"error":{"code":-32601,"message":"m"}})");
}

// The strict reader builds the same value as nlohmann's own parser, whatever
// the mix of containers.
TEST(StrictJson, BuildsWhatTheReferenceParserBuilds) {
  const std::string texts[] = {
      "0",
      R"("text")",
      "[]",
      "{}",
      R"([1,-2,3.5,true,false,null,"s",[],{},[[1],[2,[3]]],{"a":{"b":[{"c":null}]}}])",
      R"({"b":1,"a":[{"x":[1,{"y":2}],"z":{}},[]],"c":"\u00e9\n"})",
      R"({"nested":{"k":1,"k":2},"list":[{"k":1,"k":[3]}]})",  // inner duplicates: the last wins
      R"({"big":18446744073709551615,"neg":-9223372036854775808,"f":1e-300})",
  };
  for (const auto& text : texts) {
    const auto strict = parse_strict(text, {"id"});
    ASSERT_TRUE(strict.value) << text << ": " << strict.error;
    EXPECT_EQ(*strict.value, json::parse(text)) << text;
  }
}

// An array of the given items, joined by commas; `tail` follows the last one.
std::string array_of(std::size_t count, const std::string& item, const std::string& tail = "]") {
  std::string text = "[";
  text.reserve(count * (item.size() + 1) + tail.size() + 1);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += item;
  }
  return text + tail;
}

std::string object_of(std::size_t members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":0";
  }
  return text + "}";
}

// Every scalar, array and object counts, the outermost too; member names do
// not, nor does the length of a string.
TEST(StrictJson, ValuesAreCountedUpToTheBound) {
  static_assert(kMaxJsonValues == 100000, "the cases below are written for this bound");
  struct Case {
    const char* what;
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"99999 nulls in an array", array_of(99999, "null"), true},
      {"100000 nulls in an array", array_of(100000, "null"), false},
      {"99999 empty objects in an array", array_of(99999, "{}"), true},
      {"100000 empty objects in an array", array_of(100000, "{}"), false},
      {"a million empty objects in an array", array_of(1000000, "{}"), false},
      {"an object of 99999 members", object_of(99999), true},
      {"an object of 100000 members", object_of(100000), false},
      {"49999 one-item arrays in an array", array_of(49999, "[0]"), true},
      {"50000 one-item arrays in an array", array_of(50000, "[0]"), false},
      {"a million pings in a batch",
       array_of(1000000, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), false},
      {"one string of 16 MiB", '"' + std::string(16 << 20, 'A') + '"', true},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_strict(c.text, {"id"});
    EXPECT_EQ(parsed.value.has_value(), c.readable) << c.what << ": " << parsed.error;
    if (!c.readable) {
      EXPECT_EQ(parsed.error, "more than 100000 values") << c.what;
    }
  }
}

// The reader stops at the first value over the bound: what follows it is
// never read, so not even its syntax error is seen.
TEST(StrictJson, ReadingStopsAtTheBound) {
  const auto parsed = parse_strict(array_of(kMaxJsonValues, "0", ",not JSON at all"), {});
  EXPECT_FALSE(parsed.value);
  EXPECT_EQ(parsed.error, "more than 100000 values");
}

TEST(StrictJson, RefusalsSayWhy) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id":1,"id":2})", "duplicate field `id`"},
      {nested(65), "nesting deeper than 64 levels"},
      {"\xEF\xBB\xBF{}", "unexpected byte-order mark"},
      {"{} x", "parse error"},
      {R"({"a":)", "parse error"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_strict(c.text, {"id"});
    EXPECT_FALSE(parsed.value) << c.text;
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.text << ": " << parsed.error;
  }
}

TEST(ReadRequest, NullParamsMeanNoParams) {
  auto with_null = read_request(R"({"id":1,"method":"x","params":null})");
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->params.has_value());
  auto with_object = read_request(R"({"id":1,"method":"x","params":{"a":1}})");
  ASSERT_TRUE(with_object && with_object->params);
  EXPECT_EQ(*with_object->params, json({{"a", 1}}));
}

TEST(Responses, IdsAreEchoedUnchanged) {
  struct Case {
    const char* id_text;
    const char* expected_id;
  };
  const Case cases[] = {
      {"7", "7"},
      {"-3", "-3"},
      {"1.5", "1.5"},
      {"\"a1\"", "\"a1\""},
      {"null", "null"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"[1,{\"b\":true}]", "[1,{\"b\":true}]"},
  };
  for (const auto& c : cases) {
    auto request = read_request(std::string(R"({"method":"x","id":)") + c.id_text + "}");
    ASSERT_TRUE(request) << c.id_text;
    EXPECT_EQ(ok_response(request->id, json::object()),
              std::string(R"({"jsonrpc":"2.0","id":)") + c.expected_id + R"(,"result":{}})");
  }
}

TEST(Responses, ExactTexts) {
  EXPECT_EQ(
      err_response("a1", -32601, "Method not found: resources/list"),
      R"({"jsonrpc":"2.0","id":"a1","error":{"code":-32601,"message":"Method not found: resources/list"}})");
  EXPECT_EQ(err_response(json(), -32601, "Method not found: wörk/✓"),
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32601,\"message\":"
            "\"Method not found: wörk/✓\"}}");
  EXPECT_EQ(ok_response(1, json{{"z", 1}, {"a", {{"y", "/"}, {"b", 2}}}}),
            R"({"jsonrpc":"2.0","id":1,"result":{"a":{"b":2,"y":"/"},"z":1}})");
}

TEST(Responses, StringEscaping) {
  const std::string raw = std::string("q\" b\\ \b\f\n\r\t \x01\x1f \x7f é /");
  std::string out;
  append_json_string(out, raw);
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \x7f é /\"");
  out.clear();
  append_json_string(out, "iVBORw0KGgo+/=");
  EXPECT_EQ(out, "\"iVBORw0KGgo+/=\"");
}

TEST(Responses, ToolResultShape) {
  EXPECT_EQ(tool_result_json(tools::ToolOutcome::success("hi")),
            R"({"content":[{"text":"hi","type":"text"}],"isError":false})");
  EXPECT_EQ(tool_result_json(tools::ToolOutcome::failure("missing 'path'")),
            R"({"content":[{"text":"Error: missing 'path'","type":"text"}],"isError":true})");
}

}  // namespace
}  // namespace corvane::connection
