// The shell's output streams as kept for the answer: exact UTF-8 repair across
// chunk boundaries, and a budget counted in bytes of the answer as sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/json_escape.hpp"
#include "core/utf8.hpp"
#include "tools/output_collector.hpp"

namespace corvane::tools {
namespace {

// What the writer makes of a text inside a JSON string, without the quotes.
std::string written(const std::string& text) {
  const std::string dumped = nlohmann::json(text).dump();
  return dumped.substr(1, dumped.size() - 2);
}

TEST(JsonEscape, MatchesTheWriterForEveryAsciiByteAndUtf8) {
  std::string all;
  for (int byte = 0; byte < 0x80; ++byte) all += static_cast<char>(byte);
  all += "h\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \x7F";
  std::string ours;
  json_text::append_escaped(ours, all);
  EXPECT_EQ(ours, written(all));
  EXPECT_EQ(json_text::escaped_size(all), ours.size());
}

TEST(OutputCollector, AnswerCostIsTheSizeAfterBothEscapes) {
  // The shell's result is JSON text, carried again inside a JSON string.
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string character(1, static_cast<char>(byte));
    EXPECT_EQ(answer_cost(character), written(written(character)).size()) << byte;
  }
  EXPECT_EQ(answer_cost(std::string(1, '\0')), 7U);  // \u0000 -> \\u0000
  EXPECT_EQ(answer_cost("\xE6\x97\xA5"), 3U);
}

TEST(OutputCollector, ChunksSplitAnywhereGiveTheRepairedWholeText) {
  const std::string inputs[] = {
      "plain ascii",
      "h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80!",
      "bad \xFF byte, lone \x80 continuation, cut \xE6\x97",
      "\xF0\x9F\x98",           // a character cut short at the very end
      "\xE0\x80\xAF overlong",  // ill-formed lead and continuation
      "\xED\xA0\x80 surrogate",
  };
  for (const std::string& input : inputs) {
    const std::string expected = utf8::sanitize(input);
    for (std::size_t first = 0; first <= input.size(); ++first) {
      for (std::size_t second = first; second <= input.size(); ++second) {
        OutputCollector collector(1 << 20);
        collector.append(std::string_view(input).substr(0, first));
        collector.append(std::string_view(input).substr(first, second - first));
        collector.append(std::string_view(input).substr(second));
        collector.finish();
        ASSERT_EQ(collector.text(), expected) << input << " split at " << first << ", " << second;
        EXPECT_FALSE(collector.cut());
        EXPECT_EQ(collector.dropped_bytes(), 0U);
      }
    }
  }
}

TEST(OutputCollector, BudgetCutsAtACharacterAndCountsWhatFollows) {
  struct Case {
    const char* what;
    std::string input;
    std::size_t budget;
    std::string kept;
    std::uint64_t dropped;
  };
  const Case cases[] = {
      {"fits exactly", "abc", 3, "abc", 0},
      {"one over", "abcd", 3, "abc", 1},
      {"multi-byte not split", "ab\xC3\xA9z", 3, "ab", 3},
      {"NUL costs seven", std::string("\0\0x", 3), 13, std::string("\0", 1), 2},
      {"quote costs four", "\"\"", 7, "\"", 1},
      {"line feed costs three", "\n\nx", 6, "\n\n", 1},
      {"replacement costs three", "\xFF\xFF", 5, "\xEF\xBF\xBD", 1},
      {"nothing fits", "\xE6\x97\xA5", 2, "", 3},
  };
  for (const Case& c : cases) {
    OutputCollector collector(c.budget);
    collector.append(c.input);
    collector.finish();
    EXPECT_EQ(collector.text(), c.kept) << c.what;
    EXPECT_EQ(collector.dropped_bytes(), c.dropped) << c.what;
    EXPECT_EQ(collector.cut(), c.dropped > 0) << c.what;
  }
}

TEST(OutputCollector, KeepsCountingAfterTheCut) {
  OutputCollector collector(4);
  collector.append("abc");
  collector.append("de\xE6");  // cut inside this chunk
  collector.append(std::string(100000, 'x'));
  collector.append("\x97");
  collector.finish();
  EXPECT_EQ(collector.text(), "abcd");
  EXPECT_EQ(collector.dropped_bytes(), 2U + 100000U + 1U);
}

}  // namespace
}  // namespace corvane::tools
