#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "relay/account_store.hpp"
#include "relay/secrets.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"

namespace corvane::relay {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::unique_ptr<AccountStore> must_open(const fs::path& dir) {
  auto store = AccountStore::open(dir);
  if (!store) {
    ADD_FAILURE() << "open " << dir << ": " << store.error();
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

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs SQL on the file directly, as another program touching relay.db would.
void run_sql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// The schema version relay.db carries on disk, as another program reads it.
int file_schema_version(const fs::path& file) {
  sqlite3* db = nullptr;
  int version = -1;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    version = sqlite3_column_int(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return version;
}

// The schema this relay writes: the accounts table, then the write check's row.
constexpr int kSchemaVersion = 2;

// A file as the first released relay left it, with one account.
constexpr const char* kVersionOne =
    "CREATE TABLE accounts (id INTEGER PRIMARY KEY, username TEXT NOT NULL UNIQUE,"
    " token_hash BLOB NOT NULL UNIQUE, device_id TEXT NOT NULL, plan TEXT NOT NULL,"
    " created_at INTEGER NOT NULL);"
    "INSERT INTO accounts VALUES (7, 'old', x'00', 'd', 'free', 1);"
    "PRAGMA user_version = 1";

void expect_same(const Account& found, const Account& created) {
  EXPECT_EQ(found.id, created.id);
  EXPECT_EQ(found.username, created.username);
  EXPECT_EQ(found.device_id, created.device_id);
  EXPECT_EQ(found.plan, created.plan);
  EXPECT_EQ(found.created_at, created.created_at);
}

TEST(AccountStore, CreatedAccountsAreFoundByTokenAndByName) {
  TempDir dir;
  auto store = must_open(dir.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->schema_version(), kSchemaVersion);

  const auto before = std::time(nullptr);
  const std::string odd_device = "<b>\"device\"</b> 'é' & more";
  const NewAccount first = must_create(*store, "3f1c1a52-6a55-4c1e-9d6b-0a8d5f3c2b11");
  const NewAccount second = must_create(*store, odd_device);
  const NewAccount longest = must_create(*store, std::string(256, 'd'));
  const auto after = std::time(nullptr);

  EXPECT_EQ(first.account.plan, "free");
  EXPECT_EQ(second.account.device_id, odd_device);
  EXPECT_NE(first.account.id, second.account.id);
  EXPECT_GE(first.account.created_at, before);
  EXPECT_LE(first.account.created_at, after);

  for (const NewAccount* created : {&first, &second, &longest}) {
    auto by_token = store->find_by_token(created->token);
    ASSERT_TRUE(by_token) << by_token.error();
    ASSERT_TRUE(by_token.value().has_value());
    expect_same(*by_token.value(), created->account);

    auto by_name = store->find_by_username(created->account.username);
    ASSERT_TRUE(by_name) << by_name.error();
    ASSERT_TRUE(by_name.value().has_value());
    expect_same(*by_name.value(), created->account);
  }

  std::string near_miss = first.token;
  near_miss.back() = near_miss.back() == 'A' ? 'B' : 'A';
  for (const std::string& token :
       {std::string(), near_miss, first.token + "x", first.token.substr(1), first.account.username,
        std::string(1 << 20, 'a')}) {
    auto found = store->find_by_token(token);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found.value().has_value()) << token.substr(0, 60);
  }
  for (const std::string& name :
       {std::string(), std::string("nosuchuser"), first.token, std::string(100000, 'a')}) {
    auto found = store->find_by_username(name);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found.value().has_value()) << name.substr(0, 60);
  }
}

TEST(AccountStore, RefusesDeviceIdsOfNoneOrTooManyBytes) {
  TempDir dir;
  auto store = must_open(dir.path());
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->create_account(""));
  EXPECT_FALSE(store->create_account(std::string(257, 'd')));
}

TEST(AccountStore, NamesAndTokensHaveTheirShapeAndNeverRepeat) {
  TempDir dir;
  auto store = must_open(dir.path());
  ASSERT_TRUE(store);
  const std::regex name_shape("^[a-z2-7]{26}$");
  const std::regex token_shape("^[A-Za-z0-9_-]{43}$");
  std::set<std::string> names;
  std::set<std::string> tokens;
  constexpr int kAccounts = 300;
  for (int i = 0; i < kAccounts; ++i) {
    const NewAccount created = must_create(*store, "device-" + std::to_string(i));
    EXPECT_TRUE(std::regex_match(created.account.username, name_shape)) << created.account.username;
    EXPECT_TRUE(std::regex_match(created.token, token_shape)) << created.token;
    names.insert(created.account.username);
    tokens.insert(created.token);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kAccounts));
  EXPECT_EQ(tokens.size(), static_cast<std::size_t>(kAccounts));
}

TEST(AccountStore, ReopeningKeepsAccounts) {
  TempDir dir;
  std::vector<NewAccount> created;
  {
    auto store = must_open(dir.path());
    ASSERT_TRUE(store);
    for (int i = 0; i < 5; ++i) created.push_back(must_create(*store, "d" + std::to_string(i)));
  }
  for (int round = 0; round < 2; ++round) {
    auto store = must_open(dir.path());
    ASSERT_TRUE(store);
    for (const auto& account : created) {
      auto found = store->find_by_token(account.token);
      ASSERT_TRUE(found && found.value().has_value()) << account.account.username;
      expect_same(*found.value(), account.account);
    }
    created.push_back(must_create(*store, "after reopening"));
  }
}

TEST(AccountStore, FilesAreTheOwnersAlone) {
  TempDir dir;
  const fs::path data = dir.path() / "a" / "b" / "data";
  auto store = must_open(data);
  ASSERT_TRUE(store);
  must_create(*store, "device");
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "relay.db"), 0600u);
  ASSERT_TRUE(fs::exists(data / "relay.db-wal"));  // WAL mode, and the store is still open
  EXPECT_EQ(mode_of(data / "relay.db-wal"), 0600u);
  EXPECT_EQ(mode_of(data / "relay.db-shm"), 0600u);
  store.reset();

  // A database that someone left readable is closed up again.
  ::chmod((data / "relay.db").c_str(), 0644);
  store = must_open(data);
  ASSERT_TRUE(store);
  EXPECT_EQ(mode_of(data / "relay.db"), 0600u);
}

std::string base64url_decode(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    buffer = (buffer << 6) | static_cast<unsigned>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

TEST(AccountStore, DatabaseNeverHoldsATokenInTheClear) {
  TempDir dir;
  auto store = must_open(dir.path());
  ASSERT_TRUE(store);
  std::vector<std::string> tokens;
  for (int i = 0; i < 40; ++i) tokens.push_back(must_create(*store, "device").token);

  const auto check = [&](const std::string& when) {
    std::string bytes;
    for (const char* name : {"relay.db", "relay.db-wal", "relay.db-shm", "relay.db-journal"}) {
      bytes += testing::read_text(dir.path() / name);
    }
    for (const auto& token : tokens) {
      EXPECT_EQ(bytes.find(token), std::string::npos) << when << ": token in the clear";
      EXPECT_EQ(bytes.find(base64url_decode(token)), std::string::npos)
          << when << ": token's raw bytes";
      // What is kept instead: proof that these bytes are where the accounts live.
      const TokenHash hash = hash_token(token);
      EXPECT_NE(bytes.find(std::string(hash.begin(), hash.end())), std::string::npos)
          << when << ": hash missing";
    }
  };
  check("open, in the WAL");
  store.reset();
  check("closed, checkpointed");
}

TEST(AccountStore, SchemaIsMigratedFromOlderFilesAndRefusedFromNewerOnes) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> prepare;
    bool opens;
    std::string error;
  } cases[] = {
      {"empty file", [](const fs::path& file) { std::ofstream(file).flush(); }, true, ""},
      {"version 0 with another table",
       [](const fs::path& file) { run_sql(file, "CREATE TABLE notes(text TEXT)"); }, true, ""},
      {"version 1: accounts only", [](const fs::path& file) { run_sql(file, kVersionOne); }, true,
       ""},
      {"newer version",
       [](const fs::path& file) {
         run_sql(file, "PRAGMA user_version = " + std::to_string(kSchemaVersion + 6));
       },
       false,
       "relay.db has schema version " + std::to_string(kSchemaVersion + 6) +
           "; this relay knows up to " + std::to_string(kSchemaVersion)},
      {"not a database",
       [](const fs::path& file) { std::ofstream(file) << std::string(4096, 'x'); }, false,
       "relay.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir.path() / "relay.db");
    auto store = AccountStore::open(dir.path());
    ASSERT_EQ(store.ok(), c.opens) << (store ? "" : store.error());
    if (!c.opens) {
      EXPECT_NE(store.error().find(c.error), std::string::npos) << store.error();
      EXPECT_EQ(store.error().find('\n'), std::string::npos) << store.error();
      continue;
    }
    EXPECT_EQ(store.value()->schema_version(), kSchemaVersion);
    EXPECT_TRUE(store.value()->check_writable());
    const NewAccount created = must_create(*store.value(), "device");
    store.value().reset();
    EXPECT_EQ(file_schema_version(dir.path() / "relay.db"), kSchemaVersion);
    auto reopened = must_open(dir.path());
    ASSERT_TRUE(reopened);
    auto found = reopened->find_by_token(created.token);
    EXPECT_TRUE(found && found.value().has_value());
  }
  // What was there before a migration stays.
  TempDir dir;
  run_sql(dir.path() / "relay.db", kVersionOne);
  auto store = must_open(dir.path());
  ASSERT_TRUE(store);
  auto old = store->find_by_username("old");
  ASSERT_TRUE(old) << old.error();
  ASSERT_TRUE(old.value().has_value());
  EXPECT_EQ(old.value()->id, 7);
}

TEST(AccountStore, OneStoreAtATimeOwnsADataDirectory) {
  TempDir dir;
  auto first = must_open(dir.path());
  ASSERT_TRUE(first);
  EXPECT_EQ(mode_of(dir.path() / "relay.lock"), 0600u);

  auto second = AccountStore::open(dir.path());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("another corvane-relay uses " + dir.path().string()),
            std::string::npos)
      << second.error();

  // Another process is refused the same way.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto other = AccountStore::open(dir.path());
    ::_exit(!other && other.error().find("another corvane-relay") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The refused opens changed nothing for the first.
  const NewAccount created = must_create(*first, "device");
  auto found = first->find_by_token(created.token);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found.value().has_value());
  EXPECT_TRUE(first->check_writable());

  first.reset();
  auto third = must_open(dir.path());
  ASSERT_TRUE(third);
  auto again = third->find_by_token(created.token);
  EXPECT_TRUE(again && again.value().has_value());
}

// A connection of the test's own that holds the database's write lock.
class WriteLock {
 public:
  explicit WriteLock(const fs::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  ~WriteLock() {
    release();
    sqlite3_close(db_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  void release() {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
};

std::int64_t write_check_rows(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  std::int64_t rows = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM write_check WHERE checked_at > 0", -1,
                         &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    rows = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

TEST(AccountStore, WriteCheckFailsPromptlyWhileAnotherWriterHoldsTheDatabase) {
  using Clock = std::chrono::steady_clock;
  TempDir dir;
  const fs::path file = dir.path() / "relay.db";
  auto store = must_open(dir.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(write_check_rows(file), 0);
  const Status fine = store->check_writable();
  EXPECT_TRUE(fine) << (fine ? "" : fine.error());
  EXPECT_TRUE(store->check_writable());
  EXPECT_EQ(write_check_rows(file), 1);  // a real write, committed

  {
    WriteLock held(file);
    const auto before = Clock::now();
    const Status locked = store->check_writable();
    const auto took = Clock::now() - before;
    ASSERT_FALSE(locked);
    EXPECT_NE(locked.error().find("database is locked"), std::string::npos) << locked.error();
    EXPECT_NE(locked.error().find("relay.db"), std::string::npos) << locked.error();
    // Not the store's five seconds.
    EXPECT_LT(took, std::chrono::seconds(2));
  }
  EXPECT_TRUE(store->check_writable());

  // Afterwards writes wait as long as before: a lock held for a moment is waited out.
  WriteLock held(file);
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    held.release();
  });
  const auto created = store->create_account("device");
  release.join();
  EXPECT_TRUE(created) << (created ? "" : created.error());
}

}  // namespace
}  // namespace corvane::relay
