// The account store on a real PostgreSQL server (a private cluster per
// test): what the SQLite store does, and what a cluster of relays needs
// from it (migrations once, a server that goes away and comes back, the
// registration limit and account views shared by every relay).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "relay/account_store.hpp"
#include "relay/postgres_store.hpp"
#include "relay/private_postgres.hpp"
#include "relay/secrets.hpp"

namespace corvane::relay {
namespace {

using testing::PrivatePostgres;
using namespace std::chrono_literals;

constexpr int kSchemaVersion = 4;

std::unique_ptr<AccountStore> must_open(const std::string& uri) {
  auto store = open_postgres_store(uri);
  if (!store) {
    ADD_FAILURE() << "open: " << store.error();
    return nullptr;
  }
  return std::move(store.value());
}

NewAccount must_create(AccountStore& store, const std::string& device_id) {
  auto created = store.create_account(device_id);
  if (!created) {
    ADD_FAILURE() << "create_account: " << created.error();
    return {};
  }
  return created.value();
}

void expect_same(const Account& found, const Account& created) {
  EXPECT_EQ(found.id, created.id);
  EXPECT_EQ(found.username, created.username);
  EXPECT_EQ(found.device_id, created.device_id);
  EXPECT_EQ(found.plan, created.plan);
  EXPECT_EQ(found.created_at, created.created_at);
}

std::string hex_of(const TokenHash& hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const auto byte : hash) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0f];
  }
  return out;
}

TEST(PostgresStore, CreatedAccountsAreFoundByTokenAndByNameFromAnotherConnection) {
  PrivatePostgres server;
  ASSERT_TRUE(server.started());
  auto store = must_open(server.uri());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->schema_version(), kSchemaVersion);
  EXPECT_TRUE(store->shared_by_relays());
  auto reader = store->open_reader();
  ASSERT_TRUE(reader) << reader.error();
  auto other_relay = must_open(server.uri());
  ASSERT_TRUE(other_relay);

  const auto before = std::time(nullptr);
  const std::string odd_device = "<b>\"device\"</b> 'é' & more; DROP TABLE accounts; --";
  const NewAccount first = must_create(*store, "3f1c1a52-6a55-4c1e-9d6b-0a8d5f3c2b11");
  const NewAccount second = must_create(*store, odd_device);
  const NewAccount longest = must_create(*store, std::string(256, 'd'));
  const auto after = std::time(nullptr);
  EXPECT_EQ(first.account.plan, "free");
  EXPECT_NE(first.account.id, second.account.id);
  EXPECT_GE(first.account.created_at, before);
  EXPECT_LE(first.account.created_at, after);
  EXPECT_FALSE(store->create_account(""));
  EXPECT_FALSE(store->create_account(std::string(257, 'd')));

  for (AccountStore* looking : {store.get(), reader.value().get(), other_relay.get()}) {
    for (const NewAccount* created : {&first, &second, &longest}) {
      auto by_token = looking->find_by_token(created->token);
      ASSERT_TRUE(by_token) << by_token.error();
      ASSERT_TRUE(by_token.value().has_value());
      expect_same(*by_token.value(), created->account);
      auto by_name = looking->find_by_username(created->account.username);
      ASSERT_TRUE(by_name) << by_name.error();
      ASSERT_TRUE(by_name.value().has_value());
      expect_same(*by_name.value(), created->account);
    }
  }

  std::string near_miss = first.token;
  near_miss.back() = near_miss.back() == 'A' ? 'B' : 'A';
  for (const std::string& token : {std::string(), near_miss, first.token + "x",
                                   first.account.username, std::string(1 << 20, 'a')}) {
    auto found = reader.value()->find_by_token(token);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found.value().has_value()) << token.substr(0, 60);
  }
  for (const std::string& name :
       {std::string(), std::string("nosuchuser"), first.token, std::string(100000, 'a'),
        std::string("\xff\xfe"), std::string("a\0b", 3), std::string("' OR '1'='1")}) {
    auto found = reader.value()->find_by_username(name);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found.value().has_value()) << name.substr(0, 60);
  }

  // What the table holds: the SHA-256 of each token, never the token.
  const std::string rows = server.psql("relay", "SELECT * FROM accounts");
  for (const NewAccount* created : {&first, &second, &longest}) {
    EXPECT_EQ(rows.find(created->token), std::string::npos) << "token in the clear";
    EXPECT_NE(rows.find(hex_of(hash_token(created->token))), std::string::npos) << rows;
  }
}

TEST(PostgresStore, RelaysStartingTogetherMakeTheSchemaOnce) {
  PrivatePostgres server;
  ASSERT_TRUE(server.started());
  for (int round = 0; round < 3; ++round) {
    const std::string uri = server.fresh_database("together" + std::to_string(round));
    constexpr int kRelays = 4;
    std::vector<std::unique_ptr<AccountStore>> stores(kRelays);
    std::vector<std::string> errors(kRelays);
    std::atomic<int> waiting{kRelays};
    std::vector<std::thread> threads;
    for (int i = 0; i < kRelays; ++i) {
      threads.emplace_back([&, i] {
        // All at once, as relays started by one command would.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        auto opened = open_postgres_store(uri);
        if (opened) {
          stores[i] = std::move(opened.value());
        } else {
          errors[i] = opened.error();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kRelays; ++i) {
      ASSERT_TRUE(stores[i]) << "round " << round << ", relay " << i << ": " << errors[i];
      EXPECT_EQ(stores[i]->schema_version(), kSchemaVersion);
    }
    const std::string db = "together" + std::to_string(round);
    EXPECT_EQ(server.psql(db, "SELECT count(*), max(version) FROM schema_version"), "1|4\n");
    EXPECT_EQ(server.psql(db,
                          "SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND "
                          "tablename IN ('accounts', 'write_check', 'registration_limits', "
                          "'account_views', 'schema_version')"),
              "5\n");
    // Every relay works on the one schema.
    const NewAccount made = must_create(*stores[0], "device");
    auto found = stores[kRelays - 1]->find_by_token(made.token);
    ASSERT_TRUE(found && found.value()) << (found ? "not found" : found.error());
  }
}

TEST(PostgresStore, RefusesADatabaseFromANewerRelay) {
  PrivatePostgres server;
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(must_open(server.uri()));
  server.psql("relay", "UPDATE schema_version SET version = 99");
  auto store = open_postgres_store(server.uri());
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().find("schema version 99"), std::string::npos) << store.error();
}

TEST(PostgresStore, ComesBackAfterTheServerRestartsAndFailsQuicklyWhileItIsAway) {
  PrivatePostgres server;
  ASSERT_TRUE(server.started());
  auto store = must_open(server.uri());
  ASSERT_TRUE(store);
  auto reader_opened = store->open_reader();
  ASSERT_TRUE(reader_opened);
  AccountStore& reader = *reader_opened.value();
  const NewAccount before = must_create(*store, "before");
  ASSERT_TRUE(store->check_writable()) << store->check_writable().error();
  ASSERT_TRUE(reader.find_by_token(before.token));

  ASSERT_TRUE(server.halt());
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto written = store->check_writable();
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("PostgreSQL"), std::string::npos) << written.error();
    EXPECT_EQ(written.error().find(server.uri()), std::string::npos) << written.error();
    auto created = store->create_account("while away");
    ASSERT_FALSE(created);
    auto found = reader.find_by_token(before.token);
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("connect"), std::string::npos) << found.error();
    // No hanging on a server that is not there (a bound, not a speed claim).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    std::this_thread::sleep_for(300ms);
  }

  ASSERT_TRUE(server.resume());
  // Back by itself: the next calls after the short pause reconnect.
  Status written = Error{"not tried"};
  for (int i = 0; i < 50 && !written; ++i) {
    written = store->check_writable();
    if (!written) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(written) << written.error();
  const NewAccount after = must_create(*store, "after");
  Result<std::optional<Account>> found = Error{"not tried"};
  for (int i = 0; i < 50 && !(found && found.value()); ++i) {
    found = reader.find_by_token(before.token);
    if (!found) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(found && found.value()) << (found ? "not found" : found.error());
  auto found_after = reader.find_by_token(after.token);
  ASSERT_TRUE(found_after && found_after.value());
}

TEST(PostgresStore, TheRegistrationLimitIsSharedByEveryRelay) {
  PrivatePostgres server;
  ASSERT_TRUE(server.started());
  auto first = must_open(server.uri());
  auto second = must_open(server.uri());
  ASSERT_TRUE(first && second);
  // Two an hour: two at once, then one every half hour.
  const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(30min);
  auto admit = [&](AccountStore& store, const std::string& key) {
    auto admitted = store.admit_registration(key, 2, interval);
    EXPECT_TRUE(admitted) << admitted.error();
    return admitted ? admitted.value() : std::optional<std::chrono::seconds>(0s);
  };
  EXPECT_FALSE(admit(*first, "203.0.113.9"));
  EXPECT_FALSE(admit(*second, "203.0.113.9"));
  const auto wait = admit(*first, "203.0.113.9");
  ASSERT_TRUE(wait);
  EXPECT_GT(*wait, 29min);
  EXPECT_LE(*wait, 30min);
  EXPECT_TRUE(admit(*second, "203.0.113.9"));
  EXPECT_FALSE(admit(*second, "2001:db8:1:2::/64"));  // another client

  // A bucket that is full again is forgotten by the next write (here: made
  // full by moving its last update back; the server's clock decides).
  server.psql("relay",
              "UPDATE registration_limits SET updated_ms = updated_ms - 7200000, "
              "full_at_ms = full_at_ms - 7200000 WHERE address = '203.0.113.9'");
  EXPECT_FALSE(admit(*first, "198.51.100.1"));
  EXPECT_EQ(server.psql("relay", "SELECT address FROM registration_limits ORDER BY address"),
            "198.51.100.1\n2001:db8:1:2::/64\n");
}

TEST(PostgresStore, AccountViewsAreSharedAndExpire) {
  PrivatePostgres server;
  ASSERT_TRUE(server.started());
  auto first = must_open(server.uri());
  auto second = must_open(server.uri());
  ASSERT_TRUE(first && second);
  auto view = first->open_view("someone", std::chrono::minutes(10));
  ASSERT_TRUE(view) << view.error();
  auto found = second->find_view(view.value());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found.value());
  EXPECT_EQ(*found.value(), "someone");
  for (const std::string& other : {std::string(), view.value() + "0", std::string(200, 'a'),
                                   std::string("\xff"), std::string("x' OR '1'='1")}) {
    auto none = second->find_view(other);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none.value()) << other;
  }
  // Kept as a hash: the cookie's value is not in the table.
  EXPECT_EQ(server.psql("relay", "SELECT * FROM account_views").find(view.value()),
            std::string::npos);

  auto short_lived = first->open_view("brief", std::chrono::milliseconds(1));
  ASSERT_TRUE(short_lived);
  std::this_thread::sleep_for(50ms);
  auto expired = second->find_view(short_lived.value());
  ASSERT_TRUE(expired);
  EXPECT_FALSE(expired.value());
  // The next view made removes the expired one.
  ASSERT_TRUE(second->open_view("third", std::chrono::minutes(10)));
  EXPECT_EQ(server.psql("relay", "SELECT username FROM account_views ORDER BY username"),
            "someone\nthird\n");
}

TEST(PostgresStore, RefusesWhatIsNotAConnectionUri) {
  for (const std::string& uri : {std::string("relay.db"), std::string("mysql://u@h/db"),
                                 std::string("host=127.0.0.1 dbname=relay"),
                                 std::string("postgresql://relay:s%zzecret@127.0.0.1/relay"),
                                 std::string("postgres://relay@127.0.0.1/relay?nosuchparam=1")}) {
    auto checked = check_postgres_uri(uri);
    EXPECT_FALSE(checked) << uri;
    if (!checked) {
      EXPECT_EQ(checked.error().find("ecret"), std::string::npos) << checked.error();
    }
  }
  EXPECT_TRUE(check_postgres_uri("postgresql://relay@127.0.0.1:5432/relay?sslmode=disable"));
  EXPECT_TRUE(check_postgres_uri("postgres:///relay"));
  EXPECT_EQ(describe_postgres_uri("postgresql://relay:secret@db.example:6543/accounts"),
            "relay@db.example:6543/accounts");
}

}  // namespace
}  // namespace corvane::relay
