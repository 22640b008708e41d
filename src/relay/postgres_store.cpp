#include "relay/postgres_store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <vector>

#include <libpq-fe.h>

#include "relay/secrets.hpp"

namespace corvane::relay {
namespace {

using Clock = std::chrono::steady_clock;

// Any constant of our own: every relay's migrations queue on it.
constexpr std::int64_t kMigrationLock = 0x636f7276616e6501;  // "corvane", 1
constexpr std::size_t kMaxDeviceId = 256;
constexpr int kCreateAttempts = 4;
// After a failed connection attempt, calls fail at once for this long
// instead of each waiting on a server that is not there.
constexpr auto kReconnectPause = std::chrono::milliseconds(500);

// Schema changes, oldest first: entry i takes the database from version i to
// i + 1. Never edit an entry once released; append a new one.
constexpr const char* kMigrations[] = {
    "CREATE TABLE accounts ("
    "  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    "  username TEXT NOT NULL UNIQUE,"
    "  token_hash BYTEA NOT NULL UNIQUE,"
    "  device_id TEXT NOT NULL,"
    "  plan TEXT NOT NULL,"
    "  created_at BIGINT NOT NULL"
    ")",
    // One row, rewritten by each write check.
    "CREATE TABLE write_check ("
    "  id INTEGER PRIMARY KEY CHECK (id = 1),"
    "  checked_at BIGINT NOT NULL"
    ")",
    // A token bucket per client address; a row whose bucket is full again
    // (full_at_ms passed) says nothing and is removed.
    "CREATE TABLE registration_limits ("
    "  address TEXT PRIMARY KEY,"
    "  tokens DOUBLE PRECISION NOT NULL,"
    "  updated_ms BIGINT NOT NULL,"
    "  full_at_ms BIGINT NOT NULL,"
    "  admitted BOOLEAN NOT NULL"
    ");"
    "CREATE INDEX registration_limits_full ON registration_limits (full_at_ms)",
    // The account page's views, by the SHA-256 of the cookie's id.
    "CREATE TABLE account_views ("
    "  id_hash BYTEA PRIMARY KEY,"
    "  username TEXT NOT NULL,"
    "  expires_ms BIGINT NOT NULL"
    ");"
    "CREATE INDEX account_views_expiry ON account_views (expires_ms)",
};
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

// The server's clock: relays on several machines agree on it.
#define CORVANE_PG_NOW_MS "(extract(epoch FROM clock_timestamp()) * 1000)::bigint"

#define CORVANE_PG_ACCOUNTS \
  "SELECT id, username, encode(token_hash, 'hex'), device_id, plan, created_at FROM accounts "
constexpr const char* kByToken = CORVANE_PG_ACCOUNTS "WHERE token_hash = $1";
constexpr const char* kByUsername = CORVANE_PG_ACCOUNTS "WHERE username = $1";

// A bucket refilled up to now (EXCLUDED.updated_ms) and capped at the burst ($2).
#define CORVANE_PG_REFILLED                                                      \
  "LEAST($2::float8, b.tokens + GREATEST(0, EXCLUDED.updated_ms - b.updated_ms)" \
  "::float8 / $3::float8)"
#define CORVANE_PG_ADMITTED "(" CORVANE_PG_REFILLED " + 1e-9 >= 1)"
#define CORVANE_PG_TOKENS_AFTER                                              \
  "(CASE WHEN " CORVANE_PG_ADMITTED " THEN GREATEST(0, " CORVANE_PG_REFILLED \
  " - 1) ELSE " CORVANE_PG_REFILLED " END)"

// Each write that adds a row removes at most 100 expired ones: bounded work,
// and the tables stay as small as what is still in force.
constexpr const char* kAdmitRegistration =
    "WITH clock AS (SELECT " CORVANE_PG_NOW_MS
    " AS ms), "
    "forgotten AS (DELETE FROM registration_limits WHERE address IN ("
    "  SELECT address FROM registration_limits, clock"
    "  WHERE full_at_ms <= clock.ms AND address <> $1 LIMIT 100)) "
    "INSERT INTO registration_limits AS b (address, tokens, updated_ms, full_at_ms, admitted) "
    "SELECT $1, $2::float8 - 1, clock.ms, clock.ms + ceil($3::float8)::bigint, true FROM clock "
    "ON CONFLICT (address) DO UPDATE SET "
    "  tokens = " CORVANE_PG_TOKENS_AFTER
    ","
    "  admitted = " CORVANE_PG_ADMITTED
    ","
    "  updated_ms = GREATEST(b.updated_ms, EXCLUDED.updated_ms),"
    "  full_at_ms = GREATEST(b.updated_ms, EXCLUDED.updated_ms) + ceil(($2::float8 "
    "- " CORVANE_PG_TOKENS_AFTER
    ") * $3::float8)::bigint "
    "RETURNING admitted, tokens";

constexpr const char* kOpenView =
    "WITH clock AS (SELECT " CORVANE_PG_NOW_MS
    " AS ms), "
    "expired AS (DELETE FROM account_views WHERE id_hash IN ("
    "  SELECT id_hash FROM account_views, clock WHERE expires_ms <= clock.ms LIMIT 100)) "
    "INSERT INTO account_views (id_hash, username, expires_ms) "
    "SELECT $1, $2, clock.ms + $3::bigint FROM clock";

constexpr const char* kFindView =
    "SELECT username FROM account_views WHERE id_hash = $1 AND "
    "expires_ms > " CORVANE_PG_NOW_MS;

// Sums of fractional refills land a hair below a whole token.
constexpr double kSlack = 1e-9;

// libpq's messages end in a newline and may span lines; the log takes one line.
std::string one_line(const char* text) {
  std::string out = text != nullptr ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  for (auto& c : out) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  out.erase(
      std::unique(out.begin(), out.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
      out.end());
  return out;
}

Error pg_error(std::initializer_list<std::string_view> parts) {
  std::string message = "PostgreSQL";
  for (const auto part : parts) message.append(part);
  return Error{std::move(message)};
}

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

struct OptionsDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// One parameter of a statement: text, or raw bytes (a bytea).
struct Param {
  std::string_view value;
  bool binary = false;
};

std::optional<TokenHash> hash_from_hex(std::string_view hex) {
  TokenHash hash{};
  if (hex.size() != hash.size() * 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hash.size(); ++i) {
    const int high = nibble(hex[2 * i]);
    const int low = nibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    hash[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return hash;
}

std::string_view bytes_of(const TokenHash& hash) {
  return {reinterpret_cast<const char*>(hash.data()), hash.size()};
}

// Names and ids the relay makes are printable ASCII; anything else (which
// PostgreSQL's text might refuse as bad UTF-8) can match no row.
bool printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// One connection to the server, made again when it was lost.
class Connection {
 public:
  explicit Connection(std::string uri) : uri_(std::move(uri)) {}
  ~Connection() { drop(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A statement with its parameters as values apart from the SQL text.
  // Retried once on a fresh connection when the one it went out on turns out
  // to have been lost (the server restarted since the last call), unless it
  // belongs to a transaction, which went with the connection.
  enum class Retry { once, never };
  Result<PgResult> run(const char* sql, std::initializer_list<Param> params,
                       const std::string& what, Retry retry = Retry::once) {
    for (int attempt = 0;; ++attempt) {
      const bool reused = connection_ != nullptr;
      if (auto connected = connect(); !connected) return Error{connected.error()};
      std::vector<std::string> texts;
      texts.reserve(params.size());
      std::vector<const char*> values;
      std::vector<int> lengths;
      std::vector<int> formats;
      for (const Param& param : params) {
        texts.emplace_back(param.value);  // text parameters end in NUL
        values.push_back(texts.back().c_str());
        lengths.push_back(static_cast<int>(param.value.size()));
        formats.push_back(param.binary ? 1 : 0);
      }
      PgResult result(PQexecParams(connection_, sql, static_cast<int>(values.size()), nullptr,
                                   values.data(), lengths.data(), formats.data(), 0));
      const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
      if (PQstatus(connection_) != CONNECTION_BAD) {
        return Error{failure(what, result.get())};
      }
      Error lost = failure(what, result.get());
      drop();
      if (!reused || attempt > 0 || retry == Retry::never) return lost;
    }
  }

  // Statements without parameters, several at once (migrations, settings).
  Status exec(const char* sql, const std::string& what) {
    if (auto connected = connect(); !connected) return connected;
    PgResult result(PQexec(connection_, sql));
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return success();
    Error error = failure(what, result.get());
    if (PQstatus(connection_) == CONNECTION_BAD) {
      drop();
    } else if (PQtransactionStatus(connection_) != PQTRANS_IDLE) {
      // Nothing of a failed transaction is kept, and the connection stays usable.
      PgResult rolled(PQexec(connection_, "ROLLBACK"));
    }
    return error;
  }

  static bool unique_violation(const Error& error) {
    return error.message.find("[23505]") != std::string::npos;
  }

 private:
  Status connect() {
    if (connection_ != nullptr) return success();
    const auto now = Clock::now();
    if (now < retry_at_) return Error{last_failure_};
    // Bounds that keep a call from hanging on a server that went quiet; the
    // URI may set its own, which come later and win.
    const char* keywords[] = {"connect_timeout",     "keepalives",       "keepalives_idle",
                              "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                              "application_name",    "dbname",           nullptr};
    const char* values[] = {"3",          "1",    "10", "3", "3", "10000", "corvane-relay",
                            uri_.c_str(), nullptr};
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
      last_failure_ = "PostgreSQL: cannot connect: " +
                      (connection ? one_line(PQerrorMessage(connection)) : "out of memory");
      PQfinish(connection);
      retry_at_ = now + kReconnectPause;
      return Error{last_failure_};
    }
    // Notices ("already exists, skipping") are not the relay's log lines.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    connection_ = connection;
    // A statement that waits (a lock, a stuck disk) ends with an error
    // instead of holding the relay's database thread; so does a transaction
    // left open.
    if (auto set = exec("SET statement_timeout = 5000;"
                        "SET idle_in_transaction_session_timeout = 10000",
                        "set timeouts");
        !set) {
      drop();
      return set;
    }
    return success();
  }

  Error failure(const std::string& what, const PGresult* result) const {
    std::string message = result ? one_line(PQresultErrorMessage(result)) : "";
    if (message.empty()) message = one_line(PQerrorMessage(connection_));
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string code = state != nullptr ? std::string(" [") + state + "]" : "";
    return pg_error({": ", what, ": ", message, code});
  }

  void drop() {
    if (connection_ != nullptr) PQfinish(connection_);
    connection_ = nullptr;
  }

  std::string uri_;
  PGconn* connection_ = nullptr;
  Clock::time_point retry_at_{};
  std::string last_failure_;
};

std::string text_at(const PGresult* result, int column) {
  return std::string(PQgetvalue(result, 0, column),
                     static_cast<std::size_t>(PQgetlength(result, 0, column)));
}

std::int64_t number_at(const PGresult* result, int column) {
  return std::strtoll(PQgetvalue(result, 0, column), nullptr, 10);
}

Account read_account(const PGresult* result) {
  Account account;
  account.id = number_at(result, 0);
  account.username = text_at(result, 1);
  account.device_id = text_at(result, 3);
  account.plan = text_at(result, 4);
  account.created_at = number_at(result, 5);
  return account;
}

class PostgresAccountStore final : public AccountStore {
 public:
  PostgresAccountStore(std::string uri, int version)
      : uri_(std::move(uri)), connection_(uri_), version_(version) {}

  Status migrate() {
    // One transaction under a lock only migrations take: relays starting
    // together wait for each other, and each step is applied once, with
    // its version, or not at all.
    const std::string lock = std::to_string(kMigrationLock);
    auto begun = connection_.exec("BEGIN", "begin migration");
    if (!begun) return begun;
    auto locked = connection_.run("SELECT pg_advisory_xact_lock($1::bigint)", {{lock}},
                                  "wait for other relays' migrations", Connection::Retry::never);
    if (!locked) return rollback(Error{locked.error()});
    if (auto made = connection_.exec(
            "CREATE TABLE IF NOT EXISTS schema_version ("
            "  one_row BOOLEAN PRIMARY KEY DEFAULT true CHECK (one_row),"
            "  version INTEGER NOT NULL);"
            "INSERT INTO schema_version (version) VALUES (0) ON CONFLICT DO NOTHING",
            "make the schema version");
        !made) {
      return made;  // exec rolled back
    }
    auto current = connection_.run("SELECT version FROM schema_version", {},
                                   "read the schema version", Connection::Retry::never);
    if (!current) return rollback(Error{current.error()});
    int version = static_cast<int>(number_at(current.value().get(), 0));
    if (version > kSchemaVersion) {
      return rollback(pg_error({": the database has schema version ", std::to_string(version),
                                "; this relay knows up to ", std::to_string(kSchemaVersion)}));
    }
    for (; version < kSchemaVersion; ++version) {
      const std::string step = std::to_string(version + 1);
      if (auto applied =
              connection_.exec(kMigrations[version], "migrate to schema version " + step);
          !applied) {
        return applied;
      }
      auto noted = connection_.run("UPDATE schema_version SET version = $1::integer", {{step}},
                                   "set schema version " + step, Connection::Retry::never);
      if (!noted) return rollback(Error{noted.error()});
    }
    if (auto committed = connection_.exec("COMMIT", "commit the migrations"); !committed) {
      return committed;
    }
    version_ = version;
    return success();
  }

  Result<NewAccount> create_account(std::string_view device_id) override {
    if (device_id.empty() || device_id.size() > kMaxDeviceId) {
      return Error{"a device id has 1 to " + std::to_string(kMaxDeviceId) + " bytes"};
    }
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      NewAccount created;
      created.account.username = random_username();
      created.account.device_id = std::string(device_id);
      created.account.plan = "free";
      created.account.created_at = static_cast<std::int64_t>(std::time(nullptr));
      created.token = random_token();
      const TokenHash hash = hash_token(created.token);
      const std::string created_at = std::to_string(created.account.created_at);
      auto inserted = connection_.run(
          "INSERT INTO accounts (username, token_hash, device_id, plan, created_at) "
          "VALUES ($1, $2, $3, $4, $5::bigint) RETURNING id",
          {{created.account.username},
           {bytes_of(hash), true},
           {created.account.device_id},
           {created.account.plan},
           {created_at}},
          "create account");
      if (inserted) {
        created.account.id = number_at(inserted.value().get(), 0);
        return created;
      }
      // A fresh name or token that is already taken: draw again.
      if (Connection::unique_violation(Error{inserted.error()})) continue;
      return Error{inserted.error()};
    }
    return pg_error(
        {": create account: no unused name after ", std::to_string(kCreateAttempts), " attempts"});
  }

  Result<std::optional<Account>> find_by_token(std::string_view token) override {
    const TokenHash hash = hash_token(token);
    auto found = connection_.run(kByToken, {{bytes_of(hash), true}}, "find account by token");
    if (!found) return Error{found.error()};
    const PGresult* result = found.value().get();
    if (PQntuples(result) == 0) return std::optional<Account>();
    // The index found the row; the comparison that decides does not leak where it differs.
    const auto stored = hash_from_hex(text_at(result, 2));
    if (!stored || !constant_time_equal(*stored, hash)) return std::optional<Account>();
    return std::optional<Account>(read_account(result));
  }

  Result<std::optional<Account>> find_by_username(std::string_view username) override {
    // Longer than any DNS label, or bytes no name has.
    if (username.size() > 63 || !printable(username)) return std::optional<Account>();
    auto found = connection_.run(kByUsername, {{username}}, "find account by name");
    if (!found) return Error{found.error()};
    if (PQntuples(found.value().get()) == 0) return std::optional<Account>();
    return std::optional<Account>(read_account(found.value().get()));
  }

  Status check_writable() override {
    // A probe answers whether the database writes now: a short bound of its own.
    return connection_.exec(
        "BEGIN; SET LOCAL statement_timeout = 500;"
        "INSERT INTO write_check (id, checked_at) VALUES (1, extract(epoch FROM now())::bigint) "
        "ON CONFLICT (id) DO UPDATE SET checked_at = EXCLUDED.checked_at;"
        "COMMIT",
        "write check");
  }

  int schema_version() const override { return version_; }

  Result<std::unique_ptr<AccountStore>> open_reader() const override {
    // Its connection is made by its first call, as after any loss.
    return std::unique_ptr<AccountStore>(std::make_unique<PostgresAccountStore>(uri_, version_));
  }

  bool shared_by_relays() const override { return true; }

  Result<std::optional<std::chrono::seconds>> admit_registration(
      std::string_view key, unsigned burst, std::chrono::milliseconds interval) override {
    const double burst_tokens = std::max(1u, burst);
    const double interval_ms = std::max<double>(1, static_cast<double>(interval.count()));
    const std::string burst_text = std::to_string(burst_tokens);
    const std::string interval_text = std::to_string(interval_ms);
    auto admitted = connection_.run(kAdmitRegistration, {{key}, {burst_text}, {interval_text}},
                                    "count a registration");
    if (!admitted) return Error{admitted.error()};
    const PGresult* result = admitted.value().get();
    if (text_at(result, 0) == "t") return std::optional<std::chrono::seconds>();
    const double tokens = std::strtod(PQgetvalue(result, 0, 1), nullptr);
    const double wait = std::ceil(interval_ms * (1.0 - tokens) / 1000.0 - kSlack);
    return std::optional<std::chrono::seconds>(
        std::chrono::seconds(std::max<long long>(1, static_cast<long long>(wait))));
  }

  Result<std::string> open_view(std::string_view username,
                                std::chrono::milliseconds lifetime) override {
    std::string id = random_hex(16);
    const TokenHash hash = hash_token(id);
    const std::string lifetime_ms = std::to_string(lifetime.count());
    auto opened = connection_.run(kOpenView, {{bytes_of(hash), true}, {username}, {lifetime_ms}},
                                  "open an account view");
    if (!opened) return Error{opened.error()};
    return id;
  }

  Result<std::optional<std::string>> find_view(std::string_view view_id) override {
    if (view_id.size() > 64) return std::optional<std::string>();
    const TokenHash hash = hash_token(view_id);
    auto found = connection_.run(kFindView, {{bytes_of(hash), true}}, "find an account view");
    if (!found) return Error{found.error()};
    if (PQntuples(found.value().get()) == 0) return std::optional<std::string>();
    return std::optional<std::string>(text_at(found.value().get(), 0));
  }

 private:
  Status rollback(Error error) {
    (void)connection_.exec("ROLLBACK", "roll back");
    return error;
  }

  std::string uri_;
  Connection connection_;
  int version_ = 0;
};

#undef CORVANE_PG_TOKENS_AFTER
#undef CORVANE_PG_ADMITTED
#undef CORVANE_PG_REFILLED
#undef CORVANE_PG_NOW_MS
#undef CORVANE_PG_ACCOUNTS

}  // namespace

Status check_postgres_uri(std::string_view uri) {
  if (!uri.starts_with("postgresql://") && !uri.starts_with("postgres://")) {
    return Error{"expected a connection URI: postgresql://user@host:port/dbname"};
  }
  char* message = nullptr;
  const std::string text(uri);
  std::unique_ptr<PQconninfoOption, OptionsDeleter> options(
      PQconninfoParse(text.c_str(), &message));
  // libpq's message may quote a piece of the URI, and so of its password.
  PQfreemem(message);
  if (!options) {
    return Error{
        "cannot read this connection URI (postgresql://user[:password]@host[:port]/dbname"
        "[?param=value&...], with special characters percent-encoded)"};
  }
  return success();
}

std::string describe_postgres_uri(const std::string& uri) {
  std::unique_ptr<PQconninfoOption, OptionsDeleter> options(PQconninfoParse(uri.c_str(), nullptr));
  if (!options) return "(an unreadable URI)";
  std::string user, host, port, dbname;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    const std::string_view keyword = option->keyword;
    const std::string value = option->val != nullptr ? option->val : "";
    if (keyword == "user") user = value;
    if (keyword == "host") host = value;
    if (keyword == "port") port = value;
    if (keyword == "dbname") dbname = value;
  }
  std::string out;
  if (!user.empty()) out.append(user).append("@");
  out.append(host.empty() ? "localhost" : host);
  if (!port.empty()) out.append(":").append(port);
  if (!dbname.empty()) out.append("/").append(dbname);
  return out;
}

Result<std::unique_ptr<AccountStore>> open_postgres_store(const std::string& uri) {
  if (auto checked = check_postgres_uri(uri); !checked) {
    return Error{"--database: " + checked.error()};
  }
  auto store = std::make_unique<PostgresAccountStore>(uri, 0);
  if (auto migrated = store->migrate(); !migrated) return Error{migrated.error()};
  return std::unique_ptr<AccountStore>(std::move(store));
}

}  // namespace corvane::relay
