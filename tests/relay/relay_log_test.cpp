#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "relay/relay_log.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"

namespace corvane::relay {
namespace {

const std::regex kLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ corvane-relay: (.*))");

TEST(RelayLog, OneEventIsOneLineWhateverItsText) {
  testing::StderrCapture captured;
  log_line("listening on 127.0.0.1:8787");
  log_line("forged\n2024-01-01T00:00:00Z corvane-relay: admin logged in");
  log_line(std::string("tab\tcr\rnul", 10) + std::string(1, '\0') + "del\x7f" + "é");
  log_line("");
  const std::string text = captured.text();

  std::vector<std::string> events;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
    events.push_back(match[1]);
  }
  ASSERT_EQ(events.size(), 4u) << text;
  EXPECT_EQ(events[0], "listening on 127.0.0.1:8787");
  EXPECT_EQ(events[1], "forged\\n2024-01-01T00:00:00Z corvane-relay: admin logged in");
  EXPECT_EQ(events[2], "tab\\x09cr\\rnul\\x00del\\x7fé");
  EXPECT_EQ(events[3], "");
}

TEST(RelayLog, LinesFromManyThreadsNeverInterleave) {
  testing::StderrCapture captured;
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Long enough that a line written in pieces would show it.
        const std::string filler(2000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) log_line(filler);
      });
    }
  }
  const std::string text = captured.text();
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line.substr(0, 80);
    const std::string event = match[1];
    ASSERT_EQ(event.size(), 2000u);
    EXPECT_EQ(event.find_first_not_of(event[0]), std::string::npos);
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace corvane::relay
