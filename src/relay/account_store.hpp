#pragma once
// Accounts on disk: one SQLite database in WAL mode in the data directory,
// with a schema version and migrations. Tokens are stored only as hashes.
// One relay at a time owns a data directory (a lock file beside the database).
// Not thread-safe: the relay uses it from one thread.

#include <chrono>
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

// The accounts, wherever they are kept: SQLite in the data directory (one
// relay) or PostgreSQL (several relays sharing them, see postgres_store.hpp).
// One object is one connection, used from one thread at a time.
class AccountStore {
 public:
  // SQLite: creates the directory (0700) and the database (0600) when missing
  // and brings the schema up to date. Holds DIR/relay.lock for the store's
  // life: fails when another store (in this process or another) holds it.
  static Result<std::unique_ptr<AccountStore>> open(const std::filesystem::path& data_dir);
  AccountStore() = default;
  virtual ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // A new account with a fresh user name and token, plan "free". Durable
  // before it returns.
  virtual Result<NewAccount> create_account(std::string_view device_id) = 0;
  // Nothing when no account holds this token (compared by hash, in constant time).
  virtual Result<std::optional<Account>> find_by_token(std::string_view token) = 0;
  virtual Result<std::optional<Account>> find_by_username(std::string_view username) = 0;

  // Whether the database takes a write right now: one small row written and
  // committed, waiting at most a fraction of a second for it; the error names
  // what failed ("database is locked", "connection refused", …).
  virtual Status check_writable() = 0;

  virtual int schema_version() const = 0;

  // A second connection to the same database for lookups on another thread,
  // so that they go on while a write waits or commits. With SQLite it only
  // reads: its create_account and check_writable fail.
  virtual Result<std::unique_ptr<AccountStore>> open_reader() const = 0;

  // Whether several relays share this store. They then share, through it,
  // what one relay alone keeps in memory: the registration limit and the
  // account page's views. Their failures mean the database is out of reach
  // for now, not that something is broken.
  virtual bool shared_by_relays() const { return false; }

  // A token bucket per key, as RateLimiter keeps one: nothing when the
  // request may go ahead (and it is counted), otherwise how long to wait in
  // whole seconds. Only in a store shared by relays.
  virtual Result<std::optional<std::chrono::seconds>> admit_registration(
      std::string_view key, unsigned burst, std::chrono::milliseconds interval);
  // An account page's view as AccountViews keeps one: a fresh random id that
  // names `username` for `lifetime`. Only in a store shared by relays.
  virtual Result<std::string> open_view(std::string_view username,
                                        std::chrono::milliseconds lifetime);
  virtual Result<std::optional<std::string>> find_view(std::string_view view_id);
};

}  // namespace corvane::relay
