#pragma once
// Accounts in PostgreSQL, for several relays that share them: the same table
// and token hashes as the SQLite store, plus what a cluster must agree on
// (the registration limit, the account page's views). Each store is one
// connection that comes back by itself after the server went away: a call
// while it is away fails within seconds with the reason, the next one tries
// again. Tokens and view ids are stored only as SHA-256 hashes.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "relay/account_store.hpp"

namespace corvane::relay {

// Whether `uri` is a connection URI libpq reads (postgresql:// or
// postgres://). The error never repeats the URI: it may hold a password.
Status check_postgres_uri(std::string_view uri);

// user@host:port/dbname for the log, never the password.
std::string describe_postgres_uri(const std::string& uri);

// Connects and brings the schema up to date, each step once however many
// relays start together (they take turns under an advisory lock).
Result<std::unique_ptr<AccountStore>> open_postgres_store(const std::string& uri);

}  // namespace corvane::relay
