#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "relay/mcp_sessions.hpp"

namespace corvane::relay {
namespace {

using namespace std::chrono_literals;
using Clock = McpSessions::Clock;

constexpr auto kExpiry = 1h;
const Clock::time_point kStart = Clock::time_point() + 1000h;

std::string must_open(McpSessions& sessions, std::int64_t account, Clock::time_point now) {
  auto id = sessions.open(account, "2025-06-18", now);
  if (!id) {
    ADD_FAILURE() << "no session for account " << account;
    return {};
  }
  return *id;
}

TEST(McpSessions, IdsAreRandomHexAndBelongToTheirAccount) {
  McpSessions sessions(kExpiry, 1000, 1000);
  const std::regex shape("^[0-9a-f]{32}$");
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    const std::string id = must_open(sessions, 1, kStart);
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
  const std::string id = *ids.begin();
  EXPECT_FALSE(sessions.touch(id, 2, kStart));
  EXPECT_FALSE(sessions.close(id, 2));
  EXPECT_FALSE(sessions.touch("", 1, kStart));
  EXPECT_FALSE(sessions.touch(id + "0", 1, kStart));
  EXPECT_TRUE(sessions.touch(id, 1, kStart));
  EXPECT_TRUE(sessions.close(id, 1));
  EXPECT_FALSE(sessions.touch(id, 1, kStart));
  EXPECT_FALSE(sessions.close(id, 1));
  EXPECT_EQ(sessions.size(), 99u);
}

TEST(McpSessions, IdleSessionsExpireAndUseKeepsThemAlive) {
  McpSessions sessions(kExpiry, 10, 10);
  const std::string kept = must_open(sessions, 1, kStart);
  const std::string idle = must_open(sessions, 1, kStart);
  auto now = kStart;
  for (int step = 0; step < 3; ++step) {
    now += kExpiry - 1s;
    EXPECT_TRUE(sessions.touch(kept, 1, now)) << "step " << step;
  }
  EXPECT_FALSE(sessions.touch(idle, 1, now));
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions.touch(kept, 1, now + kExpiry - 1ms));
  EXPECT_FALSE(sessions.touch(kept, 1, now + 2 * kExpiry - 1ms));
  EXPECT_EQ(sessions.size(), 0u);
}

TEST(McpSessions, EachAccountKeepsItsMostRecentlyUsed) {
  McpSessions sessions(kExpiry, 2, 100);
  const std::string x1 = must_open(sessions, 1, kStart);
  const std::string x2 = must_open(sessions, 1, kStart + 1s);
  const std::string y1 = must_open(sessions, 2, kStart + 2s);
  EXPECT_TRUE(sessions.touch(x1, 1, kStart + 3s));  // x2 is now the least recently used
  const std::string x3 = must_open(sessions, 1, kStart + 4s);
  EXPECT_FALSE(sessions.touch(x2, 1, kStart + 5s));
  EXPECT_TRUE(sessions.touch(x1, 1, kStart + 5s));
  EXPECT_TRUE(sessions.touch(x3, 1, kStart + 5s));
  EXPECT_TRUE(sessions.touch(y1, 2, kStart + 5s));
  EXPECT_EQ(sessions.size(), 3u);
}

TEST(McpSessions, TheRelayHoldsAtMostItsTotal) {
  McpSessions sessions(kExpiry, 2, 3);
  const std::string a1 = must_open(sessions, 1, kStart);
  const std::string a2 = must_open(sessions, 1, kStart + 1s);
  const std::string b1 = must_open(sessions, 2, kStart + 2s);
  EXPECT_FALSE(sessions.open(3, "2025-06-18", kStart + 3s));
  EXPECT_FALSE(sessions.open(2, "2025-06-18", kStart + 3s));  // below its own limit: no room
  EXPECT_EQ(sessions.size(), 3u);

  // An account at its own limit gives up its least recently used instead.
  const std::string a3 = must_open(sessions, 1, kStart + 4s);
  EXPECT_FALSE(sessions.touch(a1, 1, kStart + 5s));
  EXPECT_TRUE(sessions.touch(a2, 1, kStart + 5s));
  EXPECT_TRUE(sessions.touch(a3, 1, kStart + 5s));
  EXPECT_EQ(sessions.size(), 3u);

  // A closed session makes room for any account.
  EXPECT_TRUE(sessions.close(b1, 2));
  const std::string c1 = must_open(sessions, 3, kStart + 6s);
  EXPECT_FALSE(sessions.open(2, "2025-06-18", kStart + 7s));

  // So do expired ones (a2 and a3, not c1), with nothing else asked in between.
  const auto later = kStart + 5s + kExpiry;
  const std::string b2 = must_open(sessions, 2, later);
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_FALSE(sessions.touch(a2, 1, later));
  EXPECT_TRUE(sessions.touch(c1, 3, later));
  EXPECT_TRUE(sessions.touch(b2, 2, later));
}

}  // namespace
}  // namespace corvane::relay
