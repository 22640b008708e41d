#include "relay/account_store.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "relay/secrets.hpp"

namespace corvane::relay {
namespace {

constexpr const char* kDatabaseName = "relay.db";
constexpr const char* kLockName = "relay.lock";
constexpr int kBusyTimeoutMs = 5000;
// A write check answers whether the store writes now; a health probe must not hang on it.
constexpr int kCheckBusyTimeoutMs = 200;
constexpr std::size_t kMaxDeviceId = 256;
constexpr int kCreateAttempts = 4;

// Schema changes, oldest first: entry i takes the database from version i to
// i + 1. Never edit an entry once released; append a new one.
constexpr const char* kMigrations[] = {
    "CREATE TABLE accounts ("
    "  id INTEGER PRIMARY KEY,"
    "  username TEXT NOT NULL UNIQUE,"
    "  token_hash BLOB NOT NULL UNIQUE,"
    "  device_id TEXT NOT NULL,"
    "  plan TEXT NOT NULL,"
    "  created_at INTEGER NOT NULL"
    ")",
    // One row, rewritten by each write check.
    "CREATE TABLE write_check ("
    "  id INTEGER PRIMARY KEY CHECK (id = 1),"
    "  checked_at INTEGER NOT NULL"
    ")",
};
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

constexpr const char* kAccountColumns = "id, username, token_hash, device_id, plan, created_at";

// "relay.db: <what>..." built by appending (g++ 12 misreads a chain of operator+).
Error store_error(std::initializer_list<std::string_view> parts) {
  std::string message = kDatabaseName;
  for (const auto part : parts) message.append(part);
  return Error{std::move(message)};
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Leaves the statement ready for its next use, whatever happened to this one.
class Use {
 public:
  explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
  ~Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  sqlite3_stmt* statement_;
};

std::string text_column(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_text(statement, column);
  return text == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(text),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

Account read_account(sqlite3_stmt* statement) {
  Account account;
  account.id = sqlite3_column_int64(statement, 0);
  account.username = text_column(statement, 1);
  account.device_id = text_column(statement, 3);
  account.plan = text_column(statement, 4);
  account.created_at = sqlite3_column_int64(statement, 5);
  return account;
}

Error os_error(const std::string& what, const std::filesystem::path& path, int code) {
  return Error{what + " " + path.string() + ": " + std::generic_category().message(code)};
}

// The directory and the database hold every account: only their owner reads them.
Status prepare_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    const auto parent = dir.parent_path();
    if (!parent.empty()) {
      std::filesystem::create_directories(parent, ec);
      if (ec) return os_error("cannot create", parent, ec.value());
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return os_error("cannot create", dir, errno);
    }
  }
  return success();
}

// Two relays on one database would each believe they own every account link.
// The lock goes with the descriptor: closed or the process gone, it is free.
Result<int> lock_directory(const std::filesystem::path& dir) {
  const auto file = dir / kLockName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return os_error("cannot open", file, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) {
      return Error{"another corvane-relay uses " + dir.string() + " (" + kLockName +
                   " is locked); give each relay a --data-dir of its own"};
    }
    return os_error("cannot lock", file, code);
  }
  return fd;
}

Status prepare_database_file(const std::filesystem::path& file) {
  // SQLite gives its -wal and -shm files the mode of the database file.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return os_error("cannot open", file, errno);
  const int chmod_result = ::fchmod(fd, 0600);
  const int chmod_errno = errno;
  ::close(fd);
  if (chmod_result != 0) return os_error("cannot restrict", file, chmod_errno);
  return success();
}

struct SqliteImpl {
  int lock_fd = -1;
  std::filesystem::path file;
  sqlite3* db = nullptr;
  int version = 0;
  Statement insert;
  Statement by_token;
  Statement by_username;
  Statement write_check;

  explicit SqliteImpl(int lock) : lock_fd(lock) {}
  SqliteImpl(const SqliteImpl&) = delete;
  SqliteImpl& operator=(const SqliteImpl&) = delete;
  ~SqliteImpl() {
    insert.reset();
    by_token.reset();
    by_username.reset();
    write_check.reset();
    sqlite3_close_v2(db);
    // Only once the database is closed may another relay take the directory.
    ::close(lock_fd);
  }

  Error failure(const std::string& what) const {
    return store_error({": ", what, ": ", sqlite3_errmsg(db)});
  }

  Status exec(const char* sql, const std::string& what) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      Error error =
          store_error({": ", what, ": ", message != nullptr ? message : sqlite3_errmsg(db)});
      sqlite3_free(message);
      return error;
    }
    return success();
  }

  Result<Statement> prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK) {
      return failure("prepare");
    }
    return Statement(statement);
  }

  // A single-value query such as a pragma.
  Result<std::string> query_text(const char* sql, const std::string& what) {
    auto statement = prepare(sql);
    if (!statement) return Error{statement.error()};
    sqlite3_stmt* s = statement.value().get();
    if (sqlite3_step(s) != SQLITE_ROW) return failure(what);
    return text_column(s, 0);
  }

  Result<int> user_version() {
    auto text = query_text("PRAGMA user_version", "read the schema version");
    if (!text) return Error{text.error()};
    return std::atoi(text.value().c_str());
  }

  Status migrate() {
    auto current = user_version();
    if (!current) return Error{current.error()};
    version = current.value();
    while (version < kSchemaVersion) {
      // Each step is one transaction; IMMEDIATE makes a second relay opening the
      // same file wait here instead of applying the step twice.
      if (auto begun = exec("BEGIN IMMEDIATE", "begin migration"); !begun) return begun;
      auto inside = user_version();
      if (!inside) {
        (void)exec("ROLLBACK", "roll back");
        return Error{inside.error()};
      }
      version = inside.value();
      if (version >= kSchemaVersion) {
        (void)exec("ROLLBACK", "roll back");
        break;
      }
      const std::string step = std::to_string(version + 1);
      const std::string set_version = "PRAGMA user_version = " + step;
      Status applied = exec(kMigrations[version], "migrate to schema version " + step);
      if (applied) applied = exec(set_version.c_str(), "set schema version " + step);
      if (applied) applied = exec("COMMIT", "commit schema version " + step);
      if (!applied) {
        (void)exec("ROLLBACK", "roll back");
        return applied;
      }
      version += 1;
    }
    if (version > kSchemaVersion) {
      return store_error({" has schema version ", std::to_string(version),
                          "; this relay knows up to ", std::to_string(kSchemaVersion)});
    }
    return success();
  }
};

class SqliteAccountStore final : public AccountStore {
 public:
  explicit SqliteAccountStore(std::unique_ptr<SqliteImpl> impl) : impl_(std::move(impl)) {}

  Result<NewAccount> create_account(std::string_view device_id) override;
  Result<std::optional<Account>> find_by_token(std::string_view token) override;
  Result<std::optional<Account>> find_by_username(std::string_view username) override;
  Status check_writable() override;
  int schema_version() const override { return impl_->version; }
  Result<std::unique_ptr<AccountStore>> open_reader() const override;

 private:
  std::unique_ptr<SqliteImpl> impl_;
};

}  // namespace

AccountStore::~AccountStore() = default;

Result<std::optional<std::chrono::seconds>> AccountStore::admit_registration(
    std::string_view, unsigned, std::chrono::milliseconds) {
  return Error{"this store keeps no registration limit"};
}

Result<std::string> AccountStore::open_view(std::string_view, std::chrono::milliseconds) {
  return Error{"this store keeps no account views"};
}

Result<std::optional<std::string>> AccountStore::find_view(std::string_view) {
  return Error{"this store keeps no account views"};
}

Result<std::unique_ptr<AccountStore>> AccountStore::open(const std::filesystem::path& data_dir) {
  const auto file = data_dir / kDatabaseName;
  if (auto prepared = prepare_directory(data_dir); !prepared) return Error{prepared.error()};
  auto lock = lock_directory(data_dir);
  if (!lock) return Error{lock.error()};
  auto impl = std::make_unique<SqliteImpl>(lock.value());
  if (auto prepared = prepare_database_file(file); !prepared) return Error{prepared.error()};

  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (sqlite3_open_v2(file.c_str(), &impl->db, flags, nullptr) != SQLITE_OK) {
    if (impl->db == nullptr) return store_error({": out of memory"});
    return impl->failure("open " + file.string());
  }
  sqlite3_busy_timeout(impl->db, kBusyTimeoutMs);

  auto mode = impl->query_text("PRAGMA journal_mode=WAL", "set WAL mode");
  if (!mode) return Error{mode.error()};
  if (mode.value() != "wal") {
    return store_error({": cannot use WAL mode (journal mode is ", mode.value(), ")"});
  }
  // FULL: a commit in WAL mode reaches the disk before create_account returns.
  for (const char* pragma : {"PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
    if (auto set = impl->exec(pragma, pragma); !set) return Error{set.error()};
  }
  if (auto migrated = impl->migrate(); !migrated) return Error{migrated.error()};

  const std::string columns = kAccountColumns;
  auto insert = impl->prepare(
      "INSERT INTO accounts (username, token_hash, device_id, plan, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
  auto by_token = impl->prepare("SELECT " + columns + " FROM accounts WHERE token_hash = ?1");
  auto by_username = impl->prepare("SELECT " + columns + " FROM accounts WHERE username = ?1");
  auto write_check =
      impl->prepare("INSERT OR REPLACE INTO write_check (id, checked_at) VALUES (1, ?1)");
  for (auto* prepared : {&insert, &by_token, &by_username, &write_check}) {
    if (!*prepared) return Error{prepared->error()};
  }
  impl->insert = std::move(insert.value());
  impl->by_token = std::move(by_token.value());
  impl->by_username = std::move(by_username.value());
  impl->write_check = std::move(write_check.value());
  impl->file = file;
  return std::unique_ptr<AccountStore>(std::make_unique<SqliteAccountStore>(std::move(impl)));
}

Result<std::unique_ptr<AccountStore>> SqliteAccountStore::open_reader() const {
  auto impl = std::make_unique<SqliteImpl>(-1);
  impl->version = impl_->version;
  impl->file = impl_->file;
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (sqlite3_open_v2(impl->file.c_str(), &impl->db, flags, nullptr) != SQLITE_OK) {
    if (impl->db == nullptr) return store_error({": out of memory"});
    return impl->failure("open " + impl->file.string() + " for reading");
  }
  sqlite3_busy_timeout(impl->db, kBusyTimeoutMs);
  const std::string columns = kAccountColumns;
  auto by_token = impl->prepare("SELECT " + columns + " FROM accounts WHERE token_hash = ?1");
  auto by_username = impl->prepare("SELECT " + columns + " FROM accounts WHERE username = ?1");
  for (auto* prepared : {&by_token, &by_username}) {
    if (!*prepared) return Error{prepared->error()};
  }
  impl->by_token = std::move(by_token.value());
  impl->by_username = std::move(by_username.value());
  return std::unique_ptr<AccountStore>(std::make_unique<SqliteAccountStore>(std::move(impl)));
}

Result<NewAccount> SqliteAccountStore::create_account(std::string_view device_id) {
  if (device_id.empty() || device_id.size() > kMaxDeviceId) {
    return Error{"a device id has 1 to " + std::to_string(kMaxDeviceId) + " bytes"};
  }
  if (!impl_->insert) return store_error({": opened for reading only"});
  sqlite3_stmt* s = impl_->insert.get();
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    NewAccount created;
    created.account.username = random_username();
    created.account.device_id = std::string(device_id);
    created.account.plan = "free";
    created.account.created_at = static_cast<std::int64_t>(std::time(nullptr));
    created.token = random_token();
    const TokenHash hash = hash_token(created.token);

    const Use use(s);
    sqlite3_bind_text(s, 1, created.account.username.data(),
                      static_cast<int>(created.account.username.size()), SQLITE_STATIC);
    sqlite3_bind_blob(s, 2, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 3, created.account.device_id.data(),
                      static_cast<int>(created.account.device_id.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 4, created.account.plan.data(),
                      static_cast<int>(created.account.plan.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 5, created.account.created_at);

    const int stepped = sqlite3_step(s);
    if (stepped == SQLITE_ROW) {
      created.account.id = sqlite3_column_int64(s, 0);
      // The insert commits when the statement finishes, not at its row.
      if (sqlite3_step(s) != SQLITE_DONE) return impl_->failure("create account");
      return created;
    }
    // A fresh name or token that is already taken: draw again.
    if (stepped == SQLITE_CONSTRAINT_UNIQUE) continue;
    return impl_->failure("create account");
  }
  return store_error(
      {": create account: no unused name after ", std::to_string(kCreateAttempts), " attempts"});
}

Result<std::optional<Account>> SqliteAccountStore::find_by_token(std::string_view token) {
  const TokenHash hash = hash_token(token);
  sqlite3_stmt* s = impl_->by_token.get();
  const Use use(s);
  sqlite3_bind_blob(s, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  const int stepped = sqlite3_step(s);
  if (stepped == SQLITE_DONE) return std::optional<Account>();
  if (stepped != SQLITE_ROW) return impl_->failure("find account by token");
  // The index found the row; the comparison that decides does not leak where it differs.
  TokenHash stored{};
  const void* blob = sqlite3_column_blob(s, 2);
  if (blob == nullptr || sqlite3_column_bytes(s, 2) != static_cast<int>(stored.size())) {
    return std::optional<Account>();
  }
  std::memcpy(stored.data(), blob, stored.size());
  if (!constant_time_equal(stored, hash)) return std::optional<Account>();
  return std::optional<Account>(read_account(s));
}

Result<std::optional<Account>> SqliteAccountStore::find_by_username(std::string_view username) {
  if (username.size() > 63) return std::optional<Account>();  // longer than any DNS label
  sqlite3_stmt* s = impl_->by_username.get();
  const Use use(s);
  sqlite3_bind_text(s, 1, username.data(), static_cast<int>(username.size()), SQLITE_STATIC);
  const int stepped = sqlite3_step(s);
  if (stepped == SQLITE_DONE) return std::optional<Account>();
  if (stepped != SQLITE_ROW) return impl_->failure("find account by name");
  return std::optional<Account>(read_account(s));
}

Status SqliteAccountStore::check_writable() {
  if (!impl_->write_check) return store_error({": opened for reading only"});
  sqlite3* db = impl_->db;
  sqlite3_busy_timeout(db, kCheckBusyTimeoutMs);
  Status written = impl_->exec("BEGIN IMMEDIATE", "write check: begin");
  if (written) {
    sqlite3_stmt* s = impl_->write_check.get();
    const Use use(s);
    sqlite3_bind_int64(s, 1, static_cast<std::int64_t>(std::time(nullptr)));
    if (sqlite3_step(s) != SQLITE_DONE) written = impl_->failure("write check: write");
  }
  if (written) written = impl_->exec("COMMIT", "write check: commit");
  // A failed step or commit may leave the transaction open; nothing of it is kept.
  if (sqlite3_get_autocommit(db) == 0) (void)impl_->exec("ROLLBACK", "write check: roll back");
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return written;
}

}  // namespace corvane::relay
