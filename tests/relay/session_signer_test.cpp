// Session ids any instance of a cluster can check: what one issues, another
// with the same key accepts, and nothing else passes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "relay/session_signer.hpp"

namespace corvane::relay {
namespace {

using Clock = SessionSigner::Clock;
constexpr auto kLife = std::chrono::hours(24);
const std::string kKey(32, 'k');

TEST(SessionSigner, AnotherInstanceWithTheKeyAcceptsWhatOneIssued) {
  const auto now = Clock::now();
  SessionSigner east(kKey, kLife);
  SessionSigner west(kKey, kLife);
  const std::string id = east.issue(7, "2025-06-18", now);
  EXPECT_EQ(west.check(id, 7, now), "2025-06-18");
  EXPECT_NE(id, east.issue(7, "2025-06-18", now)) << "each id is new";
  for (char c : id) EXPECT_TRUE(c > 0x20 && c < 0x7f) << id;
}

TEST(SessionSigner, NothingElsePasses) {
  const auto now = Clock::now();
  SessionSigner signer(kKey, kLife);
  const std::string id = signer.issue(7, "2025-11-25", now);
  auto with = [&id](std::size_t at, char c) {
    std::string changed = id;
    changed[at] = changed[at] == c ? static_cast<char>(c + 1) : c;
    return changed;
  };
  const struct {
    const char* what;
    std::string id;
    std::int64_t account;
    Clock::time_point at;
  } cases[] = {
      {"another account's", id, 8, now},
      {"expired", id, 7, now + kLife + std::chrono::seconds(1)},
      {"another key's", SessionSigner(std::string(32, 'x'), kLife).issue(7, "2025-11-25", now), 7,
       now},
      {"the account changed", "8" + id.substr(1), 7, now},
      {"the signature changed", with(id.size() - 1, '0'), 7, now},
      {"the expiry changed", with(id.find('.', id.find('.') + 1) + 1, '9'), 7, now},
      {"cut short", id.substr(0, id.size() - 2), 7, now},
      {"empty", "", 7, now},
      {"made up", "7.2025-11-25.99999999999.00.00", 7, now},
  };
  for (const auto& c : cases) EXPECT_FALSE(signer.check(c.id, c.account, c.at)) << c.what;
}

TEST(SessionSigner, AnEndedSessionIsRefusedWhereverItWasEnded) {
  const auto now = Clock::now();
  SessionSigner east(kKey, kLife);
  SessionSigner west(kKey, kLife);
  const std::string id = east.issue(7, "2025-11-25", now);
  EXPECT_FALSE(east.end(id, 8, now)) << "not that account's to end";
  EXPECT_TRUE(east.end(id, 7, now));
  EXPECT_FALSE(east.check(id, 7, now));
  EXPECT_FALSE(east.end(id, 7, now)) << "already ended";
  EXPECT_TRUE(west.check(id, 7, now));
  west.ended_elsewhere(id, now);
  EXPECT_FALSE(west.check(id, 7, now));
  // A forged end is not remembered: nothing grows from ids nobody issued.
  west.ended_elsewhere("7.2025-11-25.99999999999.00.00", now);
  EXPECT_EQ(west.ended_count(), 1u);
}

TEST(SessionSigner, TheKeyFileMustHoldEnough) {
  const std::string dir = ::testing::TempDir();
  const std::string short_key = dir + "/short.key";
  const std::string good_key = dir + "/good.key";
  std::ofstream(short_key) << "too short\n";
  std::ofstream(good_key) << std::string(40, 'g') << "\n";
  // 32 random bytes may end in a line feed, or two.
  const std::string random_key = dir + "/random.key";
  std::ofstream(random_key, std::ios::binary) << std::string(30, 'r') << "\r\n";
  EXPECT_TRUE(SessionSigner::from_file(random_key, kLife));
  EXPECT_FALSE(SessionSigner::from_file(short_key, kLife));
  EXPECT_FALSE(SessionSigner::from_file(dir + "/missing.key", kLife));
  auto good = SessionSigner::from_file(good_key, kLife);
  ASSERT_TRUE(good);
  const auto now = Clock::now();
  EXPECT_TRUE(SessionSigner(std::string(40, 'g'), kLife)
                  .check(good.value().issue(1, "2025-11-25", now), 1, now))
      << "the newline at the end is not part of the key";
}

}  // namespace
}  // namespace corvane::relay
