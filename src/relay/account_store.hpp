#pragma once
// Accounts on disk: one SQLite database in WAL mode in the data directory,
// with a schema version and migrations. Tokens are stored only as hashes.
// One relay at a time owns a data directory (a lock file beside the database).
// Not thread-safe: the relay uses it from one thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::relay {

struct Account {
  std::int64_t id = 0;
  std::string username;
  std::string device_id;
  std::string plan;
  std::int64_t created_at = 0;  // Unix seconds
};

struct NewAccount {
  Account account;
  std::string token;  // the only time the clear token exists
};

class AccountStore {
 public:
  // Creates the directory (0700) and the database (0600) when missing and
  // brings the schema up to date. Holds DIR/relay.lock for the store's life:
  // fails when another store (in this process or another) holds it.
  static Result<std::unique_ptr<AccountStore>> open(const std::filesystem::path& data_dir);
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // A new account with a fresh user name and token, plan "free". Durable
  // before it returns.
  Result<NewAccount> create_account(std::string_view device_id);
  // Nothing when no account holds this token (compared by hash, in constant time).
  Result<std::optional<Account>> find_by_token(std::string_view token);
  Result<std::optional<Account>> find_by_username(std::string_view username);

  // Whether the database takes a write right now: one small row written and
  // committed. Waits at most a fifth of a second for another writer, not the
  // store's usual five; the error names what failed ("database is locked", …).
  Status check_writable();

  int schema_version() const;

  // A second connection to the same database that only reads: lookups on
  // another thread, which WAL lets go on while a write waits or commits.
  // Its create_account and check_writable fail.
  Result<std::unique_ptr<AccountStore>> open_reader() const;

  struct Impl;

 private:
  explicit AccountStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::relay
